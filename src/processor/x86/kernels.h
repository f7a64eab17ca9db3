// SPDX-License-Identifier: MIT
// The x86 vector paths: the marker search and the shifted copy in AVX2 and
// AVX-512. For the selection only, which checks the processor first.
#pragma once

#include <cstddef>

#include "processor/family.h"

#ifdef SELVMEND_X86_PATHS
// Each has the contract of find_marker and copy_shifted_bytes
// (processor/processor_paths.h), which is how everything else calls them.
size_t find_marker_avx2(const unsigned char *data, size_t from, size_t to, unsigned *shifts);
size_t find_marker_avx512(const unsigned char *data, size_t from, size_t to, unsigned *shifts);
size_t find_marker_avx512vbmi(const unsigned char *data, size_t from, size_t to, unsigned *shifts);
void copy_shifted_avx2(unsigned char *out, const unsigned char *source, unsigned shift,
                       size_t count);
void copy_shifted_avx512(unsigned char *out, const unsigned char *source, unsigned shift,
                         size_t count);
#endif
