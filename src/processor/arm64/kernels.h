// SPDX-License-Identifier: MIT
// The AArch64 vector paths: the marker search and the shifted copy in
// Advanced SIMD, which every AArch64 processor has. For the selection only.
#pragma once

#include <cstddef>

#include "processor/family.h"

#ifdef SELVMEND_ARM64_PATHS
// Each has the contract of find_marker and copy_shifted_bytes
// (processor/processor_paths.h), which is how everything else calls them.
size_t find_marker_neon(const unsigned char *data, size_t from, size_t to, unsigned *shifts);
void copy_shifted_neon(unsigned char *out, const unsigned char *source, unsigned shift,
                       size_t count);
#endif
