// SPDX-License-Identifier: MIT
// The bulk of a bit-range copy: bytes that start some bits into a byte,
// made whole again, many at a time.
#pragma once

#include <cstddef>

#include "processor_paths.h"

// out[i] = the 8 bits that start `shift` bits (0 to 7) into source[i], for i
// in [0, count). Reads source[0 .. count], one byte past the last it copies,
// and writes nothing past out[count - 1].
inline void copy_shifted_bytes(unsigned char *out, const unsigned char *source, unsigned shift,
                               size_t count) {
  path_functions().copy_shifted(out, source, shift, count);
}

// The paths, for the selection only.
void copy_shifted_scalar(unsigned char *out, const unsigned char *source, unsigned shift,
                         size_t count);
#ifdef SELVMEND_X86_PATHS
void copy_shifted_avx2(unsigned char *out, const unsigned char *source, unsigned shift,
                       size_t count);
void copy_shifted_avx512(unsigned char *out, const unsigned char *source, unsigned shift,
                         size_t count);
#endif
