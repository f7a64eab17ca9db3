// SPDX-License-Identifier: MIT
// What every marker search path shares: the bytes that fingerprint a marker
// at each bit offset, the vector paths' tables of them, the exact check of a
// few offsets, and how the vector paths confirm a step and finish a range.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "byte_order.h"
#include "processor/portable/kernels.h"
#include "recovery/block_list.h"

// Byte `index` (0 = byte k) of the bytes a marker starting `shift` bits into
// byte k covers. For every shift, bytes k + 1 to k + 5 lie wholly inside the
// marker; the searches take k + 1, k + 2 (and k + 3) as its fingerprint.
constexpr uint8_t covered_byte(uint64_t marker, unsigned shift, unsigned index) {
  return static_cast<uint8_t>((marker << (16 - shift)) >> (56 - 8 * index));
}

// The whole bytes k + 1 to k + 5, each a role of the vector searches' tables:
// the first three make the quick filter, and a path may take the last two for
// a second look at what passes it.
constexpr unsigned FINGERPRINT_ROLES = 5;

// The vector searches' lookup tables. Each shift is a bucket (bit s of a
// byte); for each fingerprint byte (its role), low[role][n] holds the
// buckets whose byte in that role has the low nibble n, and high[role][n]
// those whose byte has the high nibble n.
struct NibbleBuckets {
  alignas(16) uint8_t low[FINGERPRINT_ROLES][16];
  alignas(16) uint8_t high[FINGERPRINT_ROLES][16];
};

constexpr NibbleBuckets make_nibble_buckets() {
  NibbleBuckets buckets{};
  for (unsigned shift = 0; shift < 8; shift++) {
    for (uint64_t marker : {BLOCK_MARKER, END_MARKER}) {
      for (unsigned role = 0; role < FINGERPRINT_ROLES; role++) {
        uint8_t byte = covered_byte(marker, shift, 1 + role);
        buckets.low[role][byte & 15] |= static_cast<uint8_t>(1u << shift);
        buckets.high[role][byte >> 4] |= static_cast<uint8_t>(1u << shift);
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
