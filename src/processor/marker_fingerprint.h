// SPDX-License-Identifier: MIT
// What every marker search path shares: the bytes that fingerprint a marker
// at each bit offset, the vector paths' tables of them, the exact check of a
// few offsets, and how the vector paths confirm a step and finish a range.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "byte_order.h"
#include "processor/portable/kernels.h"
#include "stream_format.h"

// Byte `index` (0 = byte k) of the bytes a marker starting `shift` bits into
// byte k covers. For every shift, bytes k + 1 to k + 5 lie wholly inside the
// marker; the searches take k + 1, k + 2 (and k + 3) as its fingerprint.
constexpr uint8_t covered_byte(uint64_t marker, unsigned shift, unsigned index) {
  return static_cast<uint8_t>((marker << (16 - shift)) >> (56 - 8 * index));
}

// The bits of byte `index` (0 = byte k) that a marker starting `shift` bits
// into byte k covers: all of bytes k + 1 to k + 5, a part of k and k + 6.
constexpr uint8_t covered_bits(unsigned shift, unsigned index) {
  return static_cast<uint8_t>(index == 0   ? 0xffu >> shift
                              : index == 6 ? 0xffu << (8 - shift)
                                           : 0xffu);
}

// The bytes the vector searches' tables look up, each a role: the whole
// bytes k + 1 to k + 5 (roles 0 to 4), the first three of which make the
// quick filter, then k and k + 6 (roles 5 and 6) in the bits a marker covers.
// A path may take roles 3 to 6 for a second look at what passes the filter.
constexpr unsigned FINGERPRINT_ROLES = 7;

constexpr unsigned role_byte(unsigned role) { return role < 5 ? 1 + role : role == 5 ? 0 : 6; }

// The vector searches' lookup tables. Each shift is a bucket (bit s of a
// byte); for each role, low[role][n] holds the buckets whose byte in that
// role may have the low nibble n, and high[role][n] those whose byte may
// have the high nibble n: those whose covered bits in that nibble agree.
struct NibbleBuckets {
  alignas(16) uint8_t low[FINGERPRINT_ROLES][16];
  alignas(16) uint8_t high[FINGERPRINT_ROLES][16];
};

constexpr NibbleBuckets make_nibble_buckets() {
  NibbleBuckets buckets{};
  for (unsigned shift = 0; shift < 8; shift++) {
    for (uint64_t marker : {BLOCK_MARKER, END_MARKER}) {
      for (unsigned role = 0; role < FINGERPRINT_ROLES; role++) {
        unsigned byte = covered_byte(marker, shift, role_byte(role));
        unsigned bits = covered_bits(shift, role_byte(role));
        for (unsigned n = 0; n < 16; n++) {
          if (((n ^ byte) & bits & 15) == 0)
            buckets.low[role][n] |= static_cast<uint8_t>(1u << shift);
          if (((n ^ (byte >> 4)) & (bits >> 4)) == 0)
            buckets.high[role][n] |= static_cast<uint8_t>(1u << shift);
        }
      }
    }
  }
  return buckets;
}

constexpr uint64_t MARKER_MASK = (uint64_t{1} << MARKER_BITS) - 1;

// Of the bit offsets in `shifts` (bit s: s bits into *at), those at which a
// marker does start; reads at[0 .. 7].
inline unsigned confirmed_shifts(const unsigned char *at, unsigned shifts) {
  uint64_t word = load_big_endian64(at);
  unsigned found = 0;
  for (; shifts != 0; shifts &= shifts - 1) {
    unsigned shift = static_cast<unsigned>(__builtin_ctz(shifts));
    uint64_t bits = (word >> (16 - shift)) & MARKER_MASK;
    if (bits == BLOCK_MARKER || bits == END_MARKER) found |= 1u << shift;
  }
  return found;
}

// What a search's helpers return when they find no marker.
constexpr size_t NO_MARKER = ~size_t{0};

// Lane p of `buckets` holds the shifts still possible at byte first + p, and
// bit p of `lanes` is set when that lane holds any. Returns the first byte at
// which a marker starts, setting *shifts, or NO_MARKER. `first` may lie
// before the data (a search's first step), but no set lane does.
inline size_t confirm_lanes(const unsigned char *data, size_t first, uint64_t lanes,
                            const uint8_t *buckets, unsigned *shifts) {
  for (; lanes != 0; lanes &= lanes - 1) {
    auto p = static_cast<unsigned>(__builtin_ctzll(lanes));
    unsigned found = confirmed_shifts(data + (first + p), buckets[p]);
    if (found != 0) {
      *shifts = found;
      return first + p;
    }
  }
  return NO_MARKER;
}

// The positions a vector search leaves to the portable one: those after its
// last full step, whose vectors began at byte c and stood for the candidates
// from c - 3 on, or the whole range when no step fitted.
inline size_t scalar_rest(const unsigned char *data, size_t from, size_t c, size_t to,
                          unsigned *shifts) {
  return find_marker_scalar(data, c < from + 3 ? from : c - 3, to, shifts);
}
