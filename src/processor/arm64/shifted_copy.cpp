// SPDX-License-Identifier: MIT
// The shifted copy in Advanced SIMD. Its shifts work on each byte alone and
// take a count from a register, negative for a right shift, so no masks are
// needed: each byte shifted up, or'ed with the next one shifted down. A
// shift of 0 runs through the same loop (shifting down by 8 leaves nothing).
#include "processor/arm64/kernels.h"

#ifdef SELVMEND_ARM64_PATHS

#include <arm_neon.h>

#include "processor/shifted_copy_tail.h"

void copy_shifted_neon(unsigned char *out, const unsigned char *source, unsigned shift,
                       size_t count) {
  const int8x16_t up = vdupq_n_s8(static_cast<int8_t>(shift));
  const int8x16_t down = vdupq_n_s8(static_cast<int8_t>(static_cast<int>(shift) - 8));
  auto merged = [&](uint8x16_t here, uint8x16_t after) {
    return vorrq_u8(vshlq_u8(here, up), vshlq_u8(after, down));
  };
  size_t i = 0;
  // Four vectors a step: the loop's own count and branch are then a small part.
  for (; i + 64 <= count; i += 64) {
    uint8x16x4_t here = vld1q_u8_x4(source + i), after = vld1q_u8_x4(source + i + 1);
    uint8x16x4_t result;
    for (int v = 0; v < 4; v++) result.val[v] = merged(here.val[v], after.val[v]);
    vst1q_u8_x4(out + i, result);
  }
  for (; i + 16 <= count; i += 16)
    vst1q_u8(out + i, merged(vld1q_u8(source + i), vld1q_u8(source + i + 1)));
  copy_tail(out + i, source + i, shift, count - i);
}

#endif
