// SPDX-License-Identifier: MIT
// The shifted copy in AVX2 and AVX-512 vectors, as the portable path does
// it: 16-bit lanes shifted, then masked per byte. A shift of 0 runs through
// the same loop (the next byte's part is then empty): as fast as the
// library's copy for these lengths, and in a few instructions a step rather
// than a string instruction.
#include "processor/x86/kernels.h"

#ifdef SELVMEND_X86_PATHS

#include <immintrin.h>

#include "processor/shifted_copy_tail.h"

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
