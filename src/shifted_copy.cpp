// SPDX-License-Identifier: MIT
// Each path takes the bytes as 16-bit lanes: shifting a lane moves bits
// across the byte boundary inside it, and a per-byte mask then removes them.
// The vector paths run a shift of 0 through the same loop (the next byte's
// part is then empty): as fast as the library's copy for these lengths, and
// in a few instructions a step rather than a string instruction.
#include "shifted_copy.h"

#include <cstdint>
#include <cstring>

#ifdef SELVMEND_X86_PATHS
#include <immintrin.h>
#endif

namespace {

// The bits of each byte that come from the byte itself, and those that come
// from the next one, in every byte of a 16-bit lane.
uint16_t own_bits(unsigned shift) {
  return static_cast<uint16_t>(((0xffu << shift) & 0xffu) * 0x0101u);
}
uint16_t next_bits(unsigned shift) {
  return static_cast<uint16_t>((0xffu >> (8 - shift)) * 0x0101u);
}

// The last few bytes, one at a time; any shift from 0 to 7.
void copy_tail(unsigned char *out, const unsigned char *source, unsigned shift, size_t count) {
  for (size_t i = 0; i < count; i++)
    out[i] = static_cast<unsigned char>((source[i] << shift) | (source[i + 1] >> (8 - shift)));
}

// Plain vector code that every compiler lowers to the base instruction set.
using Lanes = uint16_t __attribute__((vector_size(16)));

inline Lanes load_lanes(const unsigned char *p) {
  Lanes lanes;
  memcpy(&lanes, p, sizeof lanes);
  return lanes;
}

}  // namespace

void copy_shifted_scalar(unsigned char *out, const unsigned char *source, unsigned shift,
                         size_t count) {
  if (shift == 0) {
    memcpy(out, source, count);
    return;
  }
  const uint16_t own = own_bits(shift), next = next_bits(shift);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    Lanes merged = ((load_lanes(source + i) << shift) & own) |
                   ((load_lanes(source + i + 1) >> (8 - shift)) & next);
    memcpy(out + i, &merged, sizeof merged);
  }
  copy_tail(out + i, source + i, shift, count - i);
}

#ifdef SELVMEND_X86_PATHS

__attribute__((target("avx2"))) void copy_shifted_avx2(unsigned char *out,
                                                       const unsigned char *source, unsigned shift,
                                                       size_t count) {
  const __m256i own = _mm256_set1_epi16(static_cast<short>(own_bits(shift)));
  const __m256i next = _mm256_set1_epi16(static_cast<short>(next_bits(shift)));
  const __m128i up = _mm_cvtsi32_si128(static_cast<int>(shift));
  const __m128i down = _mm_cvtsi32_si128(static_cast<int>(8 - shift));
  auto merged = [&](size_t at) __attribute__((target("avx2"))) {
    __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source + at));
    __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source + at + 1));
    return _mm256_or_si256(_mm256_and_si256(_mm256_sll_epi16(here, up), own),
                           _mm256_and_si256(_mm256_srl_epi16(after, down), next));
  };
  size_t i = 0;
  // Four vectors a step: the loop's own count and branch are then a small part.
  for (; i + 128 <= count; i += 128) {
    __m256i a = merged(i), b = merged(i + 32), c = merged(i + 64), d = merged(i + 96);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + 32), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + 64), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + 96), d);
  }
  for (; i + 32 <= count; i += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), merged(i));
  copy_tail(out + i, source + i, shift, count - i);
}

__attribute__((target("avx512f,avx512bw"))) void copy_shifted_avx512(unsigned char *out,
                                                                     const unsigned char *source,
                                                                     unsigned shift, size_t count) {
  const __m512i own = _mm512_set1_epi16(static_cast<short>(own_bits(shift)));
  const __m128i up = _mm_cvtsi32_si128(static_cast<int>(shift));
  const __m128i down = _mm_cvtsi32_si128(static_cast<int>(8 - shift));
  size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    __m512i here = _mm512_loadu_si512(source + i);
    __m512i after = _mm512_loadu_si512(source + i + 1);
    // Each bit from the first operand where own has it, else from the
    // second: the two masks of the other paths in one step (next is ~own).
    __m512i merged = _mm512_ternarylogic_epi64(_mm512_sll_epi16(here, up),
                                               _mm512_srl_epi16(after, down), own, 0xe4);
    _mm512_storeu_si512(out + i, merged);
  }
  copy_tail(out + i, source + i, shift, count - i);
}

#endif
