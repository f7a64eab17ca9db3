// SPDX-License-Identifier: MIT
// The bulk of a bit-range copy: bytes that start some bits into a byte,
// made whole again, many at a time.
#pragma once

#include <cstddef>

#include "processor_family.h"

// The paths, for the selection only; each has copy_shifted_bytes's contract
// (processor_paths.h), which is how everything else calls them.
void copy_shifted_scalar(unsigned char *out, const unsigned char *source, unsigned shift,
                         size_t count);
#ifdef SELVMEND_X86_PATHS
void copy_shifted_avx2(unsigned char *out, const unsigned char *source, unsigned shift,
                       size_t count);
void copy_shifted_avx512(unsigned char *out, const unsigned char *source, unsigned shift,
                         size_t count);
#endif
