// SPDX-License-Identifier: MIT
// The marker search in Advanced SIMD, as the x86 vector paths do it.
//
// Each shift is a bucket (one bit of a byte). For each of the three
// fingerprint bytes k + 1, k + 2 and k + 3, two 16-entry tables give, for a
// low and a high nibble, the buckets whose byte in that role has that
// nibble; a table lookup (TBL) does 16 bytes at once. Every input byte is
// looked up once in all three roles; a candidate is a position whose three
// following bytes keep some bucket alive in their roles.
//
// A step covers 64 positions, in four vectors. Its candidates are confirmed
// where they are: the step's lane mask is walked, and each lane checks only
// the shifts its bucket names, so a run of near misses costs a few
// instructions each and never restarts the vector loop. The search returns
// only at a real marker.
#include "processor/arm64/kernels.h"

#ifdef SELVMEND_ARM64_PATHS

#include <arm_neon.h>
#include <cstdint>

#include "processor/marker_fingerprint.h"
#include "stream_format.h"

namespace {

constexpr NibbleBuckets NIBBLE_TABLES = make_nibble_buckets();

// The tables in registers, loaded once a search.
struct Tables {
  uint8x16_t low[3], high[3];
};

// The buckets each of 16 bytes keeps alive in each role.
struct Roles {
  uint8x16_t first, second, third;
};

inline Roles roles_of(uint8x16_t bytes, const Tables &tables) {
  uint8x16_t low = vandq_u8(bytes, vdupq_n_u8(0x0f));
  uint8x16_t high = vshrq_n_u8(bytes, 4);
  auto role = [&](unsigned r) {
    return vandq_u8(vqtbl1q_u8(tables.low[r], low), vqtbl1q_u8(tables.high[r], high));
  };
  return {role(0), role(1), role(2)};
}

// Lane p: the buckets alive for the candidate 3 bytes before byte p of
// `now`, whose first two roles lie one and two bytes back, partly in `before`.
inline uint8x16_t candidates(const Roles &before, const Roles &now) {
  return vandq_u8(vandq_u8(now.third, vextq_u8(before.second, now.second, 15)),
                  vextq_u8(before.first, now.first, 14));
}

// Bit p set when lane p of the 64 is not zero: each lane keeps its own bit
// of a byte, and three pairwise additions gather eight lanes into a byte.
inline uint64_t nonzero_lanes(const uint8x16x4_t &found) {
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t bits[4];
  for (int v = 0; v < 4; v++) bits[v] = vandq_u8(vtstq_u8(found.val[v], found.val[v]), weights);
  uint8x16_t quarters = vpaddq_u8(vpaddq_u8(bits[0], bits[1]), vpaddq_u8(bits[2], bits[3]));
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(quarters, quarters)), 0);
}

// The candidates of one step, whose lane p stands for byte first + p, out
// of the search loop's way; as confirm_lanes.
__attribute__((noinline)) size_t confirm_step(const unsigned char *data, size_t first,
                                              uint8x16x4_t found, unsigned *shifts) {
  alignas(16) uint8_t buckets[64];
  vst1q_u8_x4(buckets, found);
  return confirm_lanes(data, first, nonzero_lanes(found), buckets, shifts);
}

}  // namespace

size_t find_marker_neon(const unsigned char *data, size_t from, size_t to, unsigned *shifts) {
  Tables tables;
  for (unsigned role = 0; role < 3; role++) {
    tables.low[role] = vld1q_u8(NIBBLE_TABLES.low[role]);
    tables.high[role] = vld1q_u8(NIBBLE_TABLES.high[role]);
  }
  // Lane p of the vector at byte c stands for the candidate c + p - 3. The
  // first vector starts at from + 1; its lanes 0 and 1 (candidates before
  // `from`) see no earlier bytes and stay clear.
  const uint8x16_t zero = vdupq_n_u8(0);
  Roles before = {zero, zero, zero};
  size_t c = from + 1;
  for (; c + 64 <= to; c += 64) {
    // Written out, not a loop of four: at -O2 compilers keep such a loop.
    uint8x16x4_t bytes = vld1q_u8_x4(data + c);
    Roles r0 = roles_of(bytes.val[0], tables), r1 = roles_of(bytes.val[1], tables);
    Roles r2 = roles_of(bytes.val[2], tables), r3 = roles_of(bytes.val[3], tables);
    uint8x16x4_t found = {
        {candidates(before, r0), candidates(r0, r1), candidates(r1, r2), candidates(r2, r3)}};
    before = r3;
    uint8x16_t any =
        vorrq_u8(vorrq_u8(found.val[0], found.val[1]), vorrq_u8(found.val[2], found.val[3]));
    // The greater of each pair of lanes: eight bytes, one 64-bit word.
    uint64_t seen = vgetq_lane_u64(vreinterpretq_u64_u8(vpmaxq_u8(any, any)), 0);
    if (__builtin_expect(seen == 0, 1)) continue;
    size_t k = confirm_step(data, c - 3, found, shifts);
    if (k != NO_MARKER) return k;
  }
  return scalar_rest(data, from, c, to, shifts);
}

#endif
