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

// The bytes the vector searches' quick filter looks up, each a role: the
// whole bytes k + 1 to k + 3 (roles 0 to 2).
constexpr unsigned FINGERPRINT_ROLES = 3;

constexpr unsigned role_byte(unsigned role) { return 1 + role; }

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

// The vector searches' exact look at the candidates the filter leaves,
// for each lane whose buckets name one shift s: the bytes k to k + 6 are
// compared with what one marker holds there at shift s, in the bits it
// covers. Byte k + 3 picks the marker: the end marker when it holds the end
// marker's byte there, else the block marker. A lane that passes is a
// marker; lanes whose buckets name more than one shift hold none (see
// each_marker_names_its_shift_alone) and are dropped. A lane looks up its marker's bytes at index 2
// s + m, m 0 for the block marker and 1 for the end marker: twice the shift, and one more where
// byte k + 3 is the end marker's. Bytes k and k + 6 are compared as one: a marker covers the low 8
// - s bits of byte k and the high s bits of byte k + 6, which together make one byte. Each table is
// 16 bytes, one vector lookup, and they lie one after another.
struct ExactLook {
  // Twice the shift that a bucket with one bit set names, from its low
  // nibble and from its high one (0 where that nibble is clear).
  uint8_t shift_of_low[16];
  uint8_t shift_of_high[16];
  // [2 s]: byte k + 3 of the end marker at shift s.
  uint8_t end_pick[16];
  // [2 s + m]: the bits of byte k a marker covers at shift s.
  uint8_t first_bits[16];
  // [2 s + m]: what marker m holds at shift s in bytes k and k + 6 together (want[0]), and in bytes
  // k + 1 to k + 5 (want[1] to want[5]).
  uint8_t want[6][16];
};

// Byte k + 3, whole at every shift, picks the marker.
constexpr unsigned EXACT_PICK_BYTE = 3;

constexpr bool exact_look_holds() {
  for (unsigned shift = 0; shift < 8; shift++) {
    if (covered_byte(BLOCK_MARKER, shift, EXACT_PICK_BYTE) ==
        covered_byte(END_MARKER, shift, EXACT_PICK_BYTE))
      return false;
    if ((covered_bits(shift, 0) ^ covered_bits(shift, 6)) != 0xff) return false;
  }
  return true;
}
static_assert(exact_look_holds(),
              "the markers share the byte that picks one, or bytes k and k + 6 make no byte");

constexpr ExactLook make_exact_look() {
  ExactLook look{};
  for (unsigned shift = 0; shift < 8; shift++) {
    if (shift < 4)
      look.shift_of_low[1u << shift] = static_cast<uint8_t>(2 * shift);
    else
      look.shift_of_high[1u << (shift - 4)] = static_cast<uint8_t>(2 * shift);
    look.end_pick[size_t{2} * shift] = covered_byte(END_MARKER, shift, EXACT_PICK_BYTE);
    for (unsigned m = 0; m < 2; m++) {
      uint64_t marker = m == 0 ? BLOCK_MARKER : END_MARKER;
      unsigned lane = 2 * shift + m;
      look.first_bits[lane] = covered_bits(shift, 0);
      look.want[0][lane] =
          static_cast<uint8_t>((covered_byte(marker, shift, 0) & covered_bits(shift, 0)) |
                               (covered_byte(marker, shift, 6) & covered_bits(shift, 6)));
      for (unsigned j = 1; j < 6; j++) look.want[j][lane] = covered_byte(marker, shift, j);
    }
  }
  return look;
}

// A marker's own bytes k + 1 to k + 3 keep its shift's bucket alive and no
// other: so the lane of every real marker names one shift, and the exact
// look may drop the lanes that name several.
constexpr bool each_marker_names_its_shift_alone() {
  constexpr NibbleBuckets buckets = make_nibble_buckets();
  for (unsigned shift = 0; shift < 8; shift++) {
    for (uint64_t marker : {BLOCK_MARKER, END_MARKER}) {
      unsigned alive = 0xff;
      for (unsigned role = 0; role < FINGERPRINT_ROLES; role++) {
        unsigned byte = covered_byte(marker, shift, role_byte(role));
        alive &= unsigned{buckets.low[role][byte & 15]} & buckets.high[role][byte >> 4];
      }
      if (alive != 1u << shift) return false;
    }
  }
  return true;
}
static_assert(each_marker_names_its_shift_alone(),
              "a marker's fingerprint keeps another shift alive, which the exact look drops");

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
