// SPDX-License-Identifier: MIT
// What every shifted-copy path shares: the per-byte masks of a 16-bit lane
// and the byte-at-a-time tail after the last whole step.
#pragma once

#include <cstddef>
#include <cstdint>

// The bits of each byte that come from the byte itself, and those that come
// from the next one, in every byte of a 16-bit lane.
inline uint16_t own_bits(unsigned shift) {
  return static_cast<uint16_t>(((0xffu << shift) & 0xffu) * 0x0101u);
}
inline uint16_t next_bits(unsigned shift) {
  return static_cast<uint16_t>((0xffu >> (8 - shift)) * 0x0101u);
}

// The last few bytes, one at a time; any shift from 0 to 7.
inline void copy_tail(unsigned char *out, const unsigned char *source, unsigned shift,
                      size_t count) {
  for (size_t i = 0; i < count; i++)
    out[i] = static_cast<unsigned char>((source[i] << shift) | (source[i + 1] >> (8 - shift)));
}
