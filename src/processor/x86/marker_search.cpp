// SPDX-License-Identifier: MIT
// The marker search in 256-bit (AVX2) and 512-bit (AVX-512BW, and
// AVX-512 VBMI where the processor has byte permutes) vectors.
//
// Each shift is a bucket (one bit of a byte). For each of the three
// fingerprint bytes k + 1, k + 2 and k + 3, two 16-entry tables give, for a
// low and a high nibble, the buckets whose byte in that role has that
// nibble. Every input byte is looked up once in all three roles; a candidate
// is a position whose three following bytes keep some bucket alive in their
// roles. Both markers share a bucket, so a few foreign nibble mixes pass too.
//
// A step covers 64 positions. Its candidates are confirmed where they are:
// the step's lane mask is walked, and each lane checks only the shifts its
// bucket names, so a run of near misses costs a few instructions each and
// never restarts the vector loop. The search returns only at a real marker.
// Every path first looks at a step's candidates once more in vectors, at
// the rest of the bits a marker covers (bytes k + 4 to k + 6 and k), so
// that a run of near misses, which all fail there unless a wrong nibble is
// the other marker's, costs a few instructions a step.
#include "processor/x86/kernels.h"

#ifdef SELVMEND_X86_PATHS

#include <cstdint>
#include <immintrin.h>
#include <initializer_list>

#include "processor/marker_fingerprint.h"
#include "processor/portable/kernels.h"
#include "stream_format.h"

namespace {

// Each table repeated for every 128-bit lane of the widest vector.
struct NibbleTables {
  alignas(64) uint8_t low[FINGERPRINT_ROLES][64];
  alignas(64) uint8_t high[FINGERPRINT_ROLES][64];
};

constexpr NibbleTables make_nibble_tables() {
  constexpr NibbleBuckets buckets = make_nibble_buckets();
  NibbleTables tables{};
  for (unsigned role = 0; role < FINGERPRINT_ROLES; role++) {
    for (unsigned lane = 0; lane < 64; lane += 16) {
      for (unsigned n = 0; n < 16; n++) {
        tables.low[role][lane + n] = buckets.low[role][n];
        tables.high[role][lane + n] = buckets.high[role][n];
      }
    }
  }
  return tables;
}

constexpr NibbleTables NIBBLE_TABLES = make_nibble_tables();

// With byte permutes (AVX-512 VBMI) a whole byte is looked up at once, in a
// 128-entry table per role indexed by its low 7 bits: the buckets whose byte
// in that role agrees with it there. Ignoring the top bit lets a few more
// foreign bytes pass; confirming weeds them out.
struct ByteTables {
  alignas(64) uint8_t entries[3][128];
};

constexpr ByteTables make_byte_tables() {
  ByteTables tables{};
  for (unsigned shift = 0; shift < 8; shift++)
    for (uint64_t marker : {BLOCK_MARKER, END_MARKER})
      for (unsigned role = 0; role < 3; role++)
        tables.entries[role][covered_byte(marker, shift, 1 + role) & 0x7f] |=
            static_cast<uint8_t>(1u << shift);
  return tables;
}

constexpr ByteTables BYTE_TABLES = make_byte_tables();

// --- 256 bits ---

// The buckets each of 32 bytes keeps alive in each role.
struct Roles256 {
  __m256i first, second, third;
};

__attribute__((target("avx2"))) inline __m256i table256(const uint8_t (&entries)[64]) {
  return _mm256_load_si256(reinterpret_cast<const __m256i *>(entries));
}

// The low and the high nibble of each of 32 bytes.
struct Nibbles256 {
  __m256i low, high;
};

__attribute__((target("avx2"))) inline Nibbles256 nibbles_of(const unsigned char *at) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
  return {_mm256_and_si256(bytes, nibble), _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble)};
}

// Lane p: the buckets that the byte whose nibbles are lane p keeps alive in `role`.
__attribute__((target("avx2"))) inline __m256i role_of(const Nibbles256 &nibbles, unsigned role) {
  return _mm256_and_si256(_mm256_shuffle_epi8(table256(NIBBLE_TABLES.low[role]), nibbles.low),
                          _mm256_shuffle_epi8(table256(NIBBLE_TABLES.high[role]), nibbles.high));
}

__attribute__((target("avx2"))) inline Roles256 roles_of(const unsigned char *at) {
  Nibbles256 nibbles = nibbles_of(at);
  return {role_of(nibbles, 0), role_of(nibbles, 1), role_of(nibbles, 2)};
}

// Lane p of the result is lane p - n of `later` and the 16 bytes before it,
// which `joined` holds in its low half (its high half is later's low half).
template <int n>
__attribute__((target("avx2"))) inline __m256i back_from_joined(__m256i joined, __m256i later) {
  return _mm256_alignr_epi8(later, joined, 16 - n);
}

// Lane p: the buckets alive for the candidate 3 bytes before byte p of
// `now`, the vector after `before`.
__attribute__((target("avx2"))) inline __m256i candidates(const Roles256 &before,
                                                          const Roles256 &now) {
  __m256i second = _mm256_permute2x128_si256(before.second, now.second, 0x21);
  __m256i first = _mm256_permute2x128_si256(before.first, now.first, 0x21);
  return _mm256_and_si256(_mm256_and_si256(now.third, back_from_joined<1>(second, now.second)),
                          back_from_joined<2>(first, now.first));
}

// What a step hands the next: the high halves of its last vector's first
// and second roles, all that the next step's candidates take of it. One
// register, so that the loop keeps its tables in the others.
__attribute__((target("avx2"))) inline __m256i carried(const Roles256 &last) {
  return _mm256_permute2x128_si256(last.first, last.second, 0x31);
}

// As candidates, with the vector before `now` as carried() left it.
__attribute__((target("avx2"))) inline __m256i candidates(__m256i carry, const Roles256 &now) {
  __m256i second = _mm256_permute2x128_si256(carry, now.second, 0x21);
  __m256i first = _mm256_permute2x128_si256(carry, now.first, 0x20);
  return _mm256_and_si256(_mm256_and_si256(now.third, back_from_joined<1>(second, now.second)),
                          back_from_joined<2>(first, now.first));
}

// The second look at 32 candidates, lane p standing for the byte k three
// before at + p: `found` keeping only the buckets that bytes k + 4 to k + 6,
// and byte k when it is `readable`, keep alive too. Each is loaded where it
// lies, so no lanes move between vectors; reads at[1 .. 34], and at[-3 .. 28]
// when readable (only then is at - 3 formed: it may lie before the data).
__attribute__((target("avx2"))) inline __m256i second_look(const unsigned char *at, bool readable,
                                                           __m256i found) {
  found = _mm256_and_si256(
      found, _mm256_and_si256(role_of(nibbles_of(at + 1), 3), role_of(nibbles_of(at + 2), 4)));
  found = _mm256_and_si256(found, role_of(nibbles_of(at + 3), 6));
  return readable ? _mm256_and_si256(found, role_of(nibbles_of(at - 3), 5)) : found;
}

// Bit i set when byte i of m is not zero.
__attribute__((target("avx2"))) inline uint32_t nonzero_lanes(__m256i m) {
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, _mm256_setzero_si256())));
}

// --- 512 bits ---

struct Roles512 {
  __m512i first, second, third;
};

__attribute__((target("avx512f,avx512bw"))) inline __m512i table512(const uint8_t (&entries)[64]) {
  return _mm512_load_si512(entries);
}

__attribute__((target("avx512f,avx512bw"))) inline Roles512 roles_of(
    const unsigned char *at, const __m512i (&low_tables)[3], const __m512i (&high_tables)[3]) {
  const __m512i nibble = _mm512_set1_epi8(0x0f);
  __m512i bytes = _mm512_loadu_si512(at);
  __m512i low = _mm512_and_si512(bytes, nibble);
  __m512i high = _mm512_and_si512(_mm512_srli_epi16(bytes, 4), nibble);
  auto role = [&](unsigned r) __attribute__((target("avx512f,avx512bw"))) {
    return _mm512_and_si512(_mm512_shuffle_epi8(low_tables[r], low),
                            _mm512_shuffle_epi8(high_tables[r], high));
  };
  return {role(0), role(1), role(2)};
}

// Lane p of the result is lane p - n of the 128 bytes `earlier` then `later`:
// the 16 bytes before each 128-bit lane of `later`, then a byte shift in lanes.
template <int n>
__attribute__((target("avx512f,avx512bw"))) inline __m512i lanes_back(__m512i earlier,
                                                                      __m512i later) {
  const __m512i sixteen_back = _mm512_set_epi64(13, 12, 11, 10, 9, 8, 7, 6);
  return _mm512_alignr_epi8(later, _mm512_permutex2var_epi64(earlier, sixteen_back, later), 16 - n);
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i candidates(const Roles512 &before,
                                                                      const Roles512 &now) {
  return _mm512_and_si512(_mm512_and_si512(now.third, lanes_back<1>(before.second, now.second)),
                          lanes_back<2>(before.first, now.first));
}

// Lane p: the buckets that byte at[p] keeps alive in `role`, from the
// nibble tables; for the second look, which runs too seldom to keep them in
// registers.
__attribute__((target("avx512f,avx512bw"))) inline __m512i role512(const unsigned char *at,
                                                                   unsigned role) {
  const __m512i nibble = _mm512_set1_epi8(0x0f);
  __m512i bytes = _mm512_loadu_si512(at);
  __m512i low = _mm512_and_si512(bytes, nibble);
  __m512i high = _mm512_and_si512(_mm512_srli_epi16(bytes, 4), nibble);
  return _mm512_and_si512(_mm512_shuffle_epi8(table512(NIBBLE_TABLES.low[role]), low),
                          _mm512_shuffle_epi8(table512(NIBBLE_TABLES.high[role]), high));
}

// The second look at a 512-bit step's candidates, lane p standing for byte
// k = first + p: `found` keeping only the buckets that bytes k + 4 to k + 6,
// and byte k when it is `readable`, keep alive too. Reads data[first + 4 ..
// first + 69], and data[first .. first + 63] when readable (only then is
// data + first formed: it may lie before the data).
__attribute__((target("avx512f,avx512bw"))) inline __m512i second_look(const unsigned char *data,
                                                                       size_t first, bool readable,
                                                                       __m512i found) {
  const unsigned char *at = data + (first + 4);
  found = _mm512_and_si512(found, _mm512_and_si512(role512(at, 3), role512(at + 1, 4)));
  found = _mm512_and_si512(found, role512(at + 2, 6));
  return readable ? _mm512_and_si512(found, role512(at - 4, 5)) : found;
}

// Confirming a whole 512-bit step at once, for steps crowded with
// candidates. For each shift s, the seven bytes k to k + 6 a marker starting
// s bits into byte k covers, and which of their bits it covers.
struct CoveredBytes {
  uint8_t want[2][8][7];  // [marker][shift][byte]
  uint8_t mask[8][7];  // [shift][byte]
};

constexpr CoveredBytes make_covered_bytes() {
  CoveredBytes covered{};
  for (unsigned shift = 0; shift < 8; shift++) {
    for (unsigned j = 0; j < 7; j++) {
      unsigned mask = j == 0 ? 0xffu >> shift : j == 6 ? (0xffu << (8 - shift)) & 0xffu : 0xffu;
      covered.mask[shift][j] = static_cast<uint8_t>(mask);
      covered.want[0][shift][j] = static_cast<uint8_t>(covered_byte(BLOCK_MARKER, shift, j) & mask);
      covered.want[1][shift][j] = static_cast<uint8_t>(covered_byte(END_MARKER, shift, j) & mask);
    }
  }
  return covered;
}

constexpr CoveredBytes COVERED_BYTES = make_covered_bytes();

// As confirm_lanes, for the candidates in `lanes` of the step whose buckets
// are `found`: every shift some bucket names is checked in all lanes at
// once, so a crowd of near misses costs a few instructions a shift, not a
// few per candidate. Lanes outside `lanes` are never read.
__attribute__((target("avx512f,avx512bw"))) inline size_t confirm_crowded_step(
    const unsigned char *data, size_t first, __mmask64 lanes, __m512i found, unsigned *shifts) {
  __m512i bytes[7];
  for (unsigned j = 0; j < 7; j++) bytes[j] = _mm512_maskz_loadu_epi8(lanes, data + first + j);
  uint64_t at_shift[8];
  uint64_t any = 0;
  for (unsigned shift = 0; shift < 8; shift++) {
    __mmask64 named =
        _mm512_test_epi8_mask(found, _mm512_set1_epi8(static_cast<char>(1u << shift)));
    at_shift[shift] = 0;
    if (named == 0) continue;
    for (const auto &want : COVERED_BYTES.want) {
      __mmask64 match = named;
      for (unsigned j = 0; j < 7; j++) {
        uint8_t mask = COVERED_BYTES.mask[shift][j];
        if (mask == 0) continue;
        __m512i b = bytes[j];
        if (mask != 0xff) b = _mm512_and_si512(b, _mm512_set1_epi8(static_cast<char>(mask)));
        match = _mm512_mask_cmpeq_epi8_mask(match, b,
                                            _mm512_set1_epi8(static_cast<char>(want[shift][j])));
      }
      at_shift[shift] |= match;
    }
    any |= at_shift[shift];
  }
  if (any == 0) return NO_MARKER;
  auto p = static_cast<unsigned>(__builtin_ctzll(any));
  unsigned found_shifts = 0;
  for (unsigned shift = 0; shift < 8; shift++)
    if ((at_shift[shift] >> p) & 1) found_shifts |= 1u << shift;
  *shifts = found_shifts;
  return first + p;
}

// More than two candidates in a step.
inline bool crowded(uint64_t lanes) {
  uint64_t rest = lanes & (lanes - 1);
  return (rest & (rest - 1)) != 0;
}

// The candidates left in one 256-bit step (two vectors), whose lane p
// stands for byte first + p, confirmed.
__attribute__((target("avx2"), noinline)) size_t confirm_lanes_256(const unsigned char *data,
                                                                   size_t first, __m256i low,
                                                                   __m256i high, unsigned *shifts) {
  alignas(32) uint8_t buckets[64];
  _mm256_store_si256(reinterpret_cast<__m256i *>(buckets), low);
  _mm256_store_si256(reinterpret_cast<__m256i *>(buckets + 32), high);
  uint64_t lanes = nonzero_lanes(low) | (uint64_t{nonzero_lanes(high)} << 32);
  return confirm_lanes(data, first, lanes, buckets, shifts);
}

// The candidates of one 256-bit step, whose lane p stands for byte
// first + p, out of the search loop's way: the second look, in a function of
// its own so that a run of near misses saves and restores none of the
// registers that confirming them takes. A step that starts before the data
// (`readable` false) leaves its first vector's bytes k to the confirmation.
__attribute__((target("avx2"), noinline)) size_t confirm_256(const unsigned char *data,
                                                             size_t first, bool readable,
                                                             __m256i low, __m256i high,
                                                             unsigned *shifts) {
  // From the step's first vector on: `first` itself may lie before the data.
  const unsigned char *at = data + (first + 3);
  low = second_look(at, readable, low);
  high = second_look(at + 32, true, high);
  __m256i any = _mm256_or_si256(low, high);
  if (__builtin_expect(_mm256_testz_si256(any, any), 1)) return NO_MARKER;
  return confirm_lanes_256(data, first, low, high, shifts);
}

}  // namespace

__attribute__((target("avx2"))) size_t find_marker_avx2(const unsigned char *data, size_t from,
                                                        size_t to, unsigned *shifts) {
  // Lane p of the vector at byte c stands for the candidate c + p - 3. The
  // first vector starts at from + 1; its lanes 0 and 1 (candidates before
  // `from`) see no earlier bytes and stay clear. A step loads the two
  // vectors at c; it runs while all it loads lies before `to`, so its
  // candidates do too, and its second look (to data[to + 2]) and
  // confirming them read within data[to + 7].
  constexpr size_t step = 2 * sizeof(__m256i);
  __m256i carry = _mm256_setzero_si256();
  size_t c = from + 1;
  for (; c + step <= to; c += step) {
    Roles256 first = roles_of(data + c), second = roles_of(data + c + 32);
    __m256i low = candidates(carry, first), high = candidates(first, second);
    carry = carried(second);
    __m256i any = _mm256_or_si256(low, high);
    if (__builtin_expect(_mm256_testz_si256(any, any), 1)) continue;
    size_t k = confirm_256(data, c - 3, c >= from + 3, low, high, shifts);
    if (k != NO_MARKER) return k;
  }
  return scalar_rest(data, from, c, to, shifts);
}

namespace {

// The candidates in `lanes` of one 512-bit step at `first` that passed the
// second look, confirmed. A step that starts before the data (`readable`
// false) goes lane by lane, since the whole-step check loads every lane's
// bytes.
__attribute__((target("avx512f,avx512bw"), noinline)) size_t confirm_lanes_512(
    const unsigned char *data, size_t first, bool readable, __mmask64 lanes, __m512i found,
    unsigned *shifts) {
  if (readable && crowded(lanes)) return confirm_crowded_step(data, first, lanes, found, shifts);
  alignas(64) uint8_t buckets[64];
  _mm512_store_si512(buckets, found);
  return confirm_lanes(data, first, lanes, buckets, shifts);
}

// The candidates of one 512-bit step at `first`, out of the search loop's
// way: the second look, in a function of its own so that a run of near
// misses saves and restores none of the registers that confirming them
// takes. A step that starts before the data (`readable` false) leaves its
// bytes k to the confirmation.
__attribute__((target("avx512f,avx512bw"), noinline)) size_t confirm_512(
    const unsigned char *data, size_t first, bool readable, __m512i found, unsigned *shifts) {
  found = second_look(data, first, readable, found);
  __mmask64 lanes = _mm512_test_epi8_mask(found, found);
  if (__builtin_expect(lanes == 0, 1)) return NO_MARKER;
  return confirm_lanes_512(data, first, readable, lanes, found, shifts);
}

}  // namespace

__attribute__((target("avx512f,avx512bw"))) size_t find_marker_avx512(const unsigned char *data,
                                                                      size_t from, size_t to,
                                                                      unsigned *shifts) {
  const __m512i low_tables[3] = {table512(NIBBLE_TABLES.low[0]), table512(NIBBLE_TABLES.low[1]),
                                 table512(NIBBLE_TABLES.low[2])};
  const __m512i high_tables[3] = {table512(NIBBLE_TABLES.high[0]), table512(NIBBLE_TABLES.high[1]),
                                  table512(NIBBLE_TABLES.high[2])};
  // As in the 256-bit path: lane p of the vector at byte c stands for the
  // candidate c + p - 3, and the first vector's lanes 0 and 1 stay clear.
  const __m512i zero = _mm512_setzero_si512();
  Roles512 before = {zero, zero, zero};
  size_t c = from + 1;
  for (; c + 64 <= to; c += 64) {
    Roles512 now = roles_of(data + c, low_tables, high_tables);
    __m512i found = candidates(before, now);
    before = now;
    if (__builtin_expect(_mm512_test_epi8_mask(found, found) == 0, 1)) continue;
    size_t k = confirm_512(data, c - 3, c >= from + 3, found, shifts);
    if (k != NO_MARKER) return k;
  }
  return scalar_rest(data, from, c, to, shifts);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) size_t find_marker_avx512vbmi(
    const unsigned char *data, size_t from, size_t to, unsigned *shifts) {
  __m512i low_halves[3], high_halves[3];
  for (unsigned role = 0; role < 3; role++) {
    low_halves[role] = _mm512_load_si512(BYTE_TABLES.entries[role]);
    high_halves[role] = _mm512_load_si512(BYTE_TABLES.entries[role] + 64);
  }
  auto role = [&](unsigned r, size_t at) __attribute__((target("avx512f,avx512bw,avx512vbmi"))) {
    return _mm512_permutex2var_epi8(low_halves[r], _mm512_loadu_si512(data + at), high_halves[r]);
  };
  // Lane p of a step at k stands for the candidate k + p; each role reads
  // its own bytes, so no lanes need moving between vectors. A step's
  // second look reads within data[to + 5].
  size_t k = from;
  for (; k + 64 <= to; k += 64) {
    __m512i found =
        _mm512_and_si512(_mm512_and_si512(role(0, k + 1), role(1, k + 2)), role(2, k + 3));
    if (__builtin_expect(_mm512_test_epi8_mask(found, found) == 0, 1)) continue;
    size_t at = confirm_512(data, k, true, found, shifts);
    if (at != NO_MARKER) return at;
  }
  return find_marker_scalar(data, k, to, shifts);
}

#endif
