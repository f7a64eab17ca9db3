// SPDX-License-Identifier: MIT
// The shifted copy every processor runs. It takes the bytes as 16-bit
// lanes: shifting a lane moves bits across the byte boundary inside it, and
// a per-byte mask then removes them. Which byte of a lane is the high one
// does not matter: in either order the mask keeps each byte's own bits and
// the bits it takes from the byte after it.
#include <cstdint>
#include <cstring>

#include "processor/portable/kernels.h"
#include "processor/shifted_copy_tail.h"

// Plain vector code that every compiler lowers to the base instruction set.
// No function takes or returns one: where the base set has no vector
// registers (i386), that would be an ABI of its own, and compilers warn.
using Lanes = uint16_t __attribute__((vector_size(16)));

void copy_shifted_scalar(unsigned char *out, const unsigned char *source, unsigned shift,
                         size_t count) {
  if (shift == 0) {
    memcpy(out, source, count);
    return;
  }
  const uint16_t own = own_bits(shift), next = next_bits(shift);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    Lanes here, after;
    memcpy(&here, source + i, sizeof here);
    memcpy(&after, source + i + 1, sizeof after);
    Lanes merged = ((here << shift) & own) | ((after >> (8 - shift)) & next);
    memcpy(out + i, &merged, sizeof merged);
  }
  copy_tail(out + i, source + i, shift, count - i);
}
