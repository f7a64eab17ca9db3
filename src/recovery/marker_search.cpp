// SPDX-License-Identifier: MIT
// Where a marker may start: a scalar and an AVX2 search, one chosen at run time.
#include "recovery/marker_search.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "recovery/block_list.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SELVMEND_HAVE_AVX2_PATH 1
#endif

namespace {

constexpr uint64_t MARKER_MASK = (uint64_t{1} << MARKER_BITS) - 1;

// Byte `index` (0 = byte k) of the bytes a marker starting `shift` bits into
// byte k covers. For every shift, bytes k + 1 and k + 2 lie wholly inside
// the marker: they are its fingerprint at that shift.
constexpr uint8_t covered_byte(uint64_t marker, unsigned shift, unsigned index) {
  return static_cast<uint8_t>((marker << (16 - shift)) >> (56 - 8 * index));
}

// Scalar path: one bit for each of the 65536 byte pairs, set when the pair is
// the fingerprint of some marker at some shift.
struct PairTable {
  uint8_t bits[65536 / 8];
};

constexpr PairTable make_pair_table() {
  PairTable table{};
  for (unsigned shift = 0; shift < 8; shift++) {
    for (uint64_t marker : {BLOCK_MARKER, END_MARKER}) {
      unsigned pair =
          (unsigned{covered_byte(marker, shift, 1)} << 8) | covered_byte(marker, shift, 2);
      table.bits[pair >> 3] = static_cast<uint8_t>(table.bits[pair >> 3] | (1u << (pair & 7)));
    }
  }
  return table;
}

constexpr PairTable PAIR_TABLE = make_pair_table();

size_t find_candidate_scalar(const unsigned char *data, size_t from, size_t to) {
  for (size_t k = from; k < to; k++) {
    unsigned pair = (unsigned{data[k + 1]} << 8) | data[k + 2];
    if ((PAIR_TABLE.bits[pair >> 3] >> (pair & 7)) & 1) return k;
  }
  return to;
}

#ifdef SELVMEND_HAVE_AVX2_PATH

// AVX2 path: each shift is a bucket (one bit of a byte). For each of the
// three fingerprint bytes k + 1, k + 2 and k + 3, two 16-entry tables give,
// for a low and a high nibble, the buckets whose byte in that role has that
// nibble. Every input byte is looked up once in all three roles; a candidate
// is a position whose three following bytes keep some bucket alive in their
// roles. Both markers share a bucket, so a few foreign nibble mixes pass too;
// confirming weeds them out.
struct NibbleTables {
  alignas(32) uint8_t low[3][32];
  alignas(32) uint8_t high[3][32];
};

constexpr NibbleTables make_nibble_tables() {
  NibbleTables tables{};
  for (unsigned shift = 0; shift < 8; shift++) {
    for (uint64_t marker : {BLOCK_MARKER, END_MARKER}) {
      for (unsigned role = 0; role < 3; role++) {
        uint8_t byte = covered_byte(marker, shift, 1 + role);
        for (unsigned lane = 0; lane < 32; lane += 16) {
          tables.low[role][lane + (byte & 15)] |= static_cast<uint8_t>(1u << shift);
          tables.high[role][lane + (byte >> 4)] |= static_cast<uint8_t>(1u << shift);
        }
      }
    }
  }
  return tables;
}

constexpr NibbleTables NIBBLE_TABLES = make_nibble_tables();

// The buckets each of 32 bytes keeps alive in each role.
struct Roles {
  __m256i first, second, third;
};

__attribute__((target("avx2"))) inline __m256i table(const uint8_t (&entries)[32]) {
  return _mm256_load_si256(reinterpret_cast<const __m256i *>(entries));
}

__attribute__((target("avx2"))) inline Roles roles_of(const unsigned char *at) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
  __m256i low = _mm256_and_si256(bytes, nibble);
  __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
  auto role = [&](unsigned r) __attribute__((target("avx2"))) {
    return _mm256_and_si256(_mm256_shuffle_epi8(table(NIBBLE_TABLES.low[r]), low),
                            _mm256_shuffle_epi8(table(NIBBLE_TABLES.high[r]), high));
  };
  return {role(0), role(1), role(2)};
}

// Lane p of the result is lane p - n of the 64 bytes `earlier` then `later`.
template <int n>
__attribute__((target("avx2"))) inline __m256i lanes_back(__m256i earlier, __m256i later) {
  return _mm256_alignr_epi8(later, _mm256_permute2x128_si256(earlier, later, 0x21), 16 - n);
}

// Lane p: the buckets alive for the candidate 3 bytes before byte p of `now`.
__attribute__((target("avx2"))) inline __m256i candidates(const Roles &before, const Roles &now) {
  return _mm256_and_si256(_mm256_and_si256(now.third, lanes_back<1>(before.second, now.second)),
                          lanes_back<2>(before.first, now.first));
}

// Bit i set when byte i of m is not zero.
__attribute__((target("avx2"))) inline uint32_t nonzero_lanes(__m256i m) {
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, _mm256_setzero_si256())));
}

__attribute__((target("avx2"))) size_t find_candidate_avx2(const unsigned char *data, size_t from,
                                                           size_t to) {
  // Lane p of the vector at byte c stands for the candidate c + p - 3. The
  // first vector starts at from + 1; its lanes 0 and 1 (candidates before
  // `from`) see no earlier bytes and stay clear.
  const __m256i zero = _mm256_setzero_si256();
  Roles before = {zero, zero, zero};
  size_t c = from + 1;
  for (; c + 64 + 29 <= to; c += 64) {
    Roles first = roles_of(data + c), second = roles_of(data + c + 32);
    __m256i low = candidates(before, first), high = candidates(first, second);
    before = second;
    __m256i any = _mm256_or_si256(low, high);
    if (_mm256_testz_si256(any, any)) continue;
    uint64_t hits = nonzero_lanes(low) | (uint64_t{nonzero_lanes(high)} << 32);
    return c - 3 + static_cast<size_t>(__builtin_ctzll(hits));
  }
  return find_candidate_scalar(data, c < from + 3 ? from : c - 3, to);
}

bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }

#else

size_t find_candidate_avx2(const unsigned char *data, size_t from, size_t to) {
  return find_candidate_scalar(data, from, to);
}

bool cpu_has_avx2() { return false; }

#endif

using SearchFunction = size_t (*)(const unsigned char *, size_t, size_t);

SearchFunction fastest_path() {
  return cpu_has_avx2() ? find_candidate_avx2 : find_candidate_scalar;
}

// Picks the path on the first search, once the CPU can be asked.
size_t find_candidate_first_time(const unsigned char *data, size_t from, size_t to);

SearchFunction search = find_candidate_first_time;

size_t find_candidate_first_time(const unsigned char *data, size_t from, size_t to) {
  search = fastest_path();
  return search(data, from, to);
}

}  // namespace

size_t find_marker_candidate(const unsigned char *data, size_t from, size_t to) {
  return search(data, from, to);
}

unsigned marker_shifts_at(const unsigned char *at) {
  uint64_t word;
  memcpy(&word, at, sizeof word);
  word = __builtin_bswap64(word);
  unsigned shifts = 0;
  for (unsigned shift = 0; shift < 8; shift++) {
    uint64_t bits = (word >> (16 - shift)) & MARKER_MASK;
    if (bits == BLOCK_MARKER || bits == END_MARKER) shifts |= 1u << shift;
  }
  return shifts;
}

bool select_search_path(SearchPath path) {
  switch (path) {
    case SearchPath::fastest:
      search = fastest_path();
      return true;
    case SearchPath::scalar:
      search = find_candidate_scalar;
      return true;
    case SearchPath::avx2:
      if (!cpu_has_avx2()) return false;
      search = find_candidate_avx2;
      return true;
  }
  return false;
}
