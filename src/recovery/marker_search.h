// SPDX-License-Identifier: MIT
// Finding the stream markers, many bytes per step: one search for each
// processor path, all with find_marker's contract (processor_paths.h), which
// is how everything but the selection calls them.
#pragma once

#include <cstddef>

#include "processor_family.h"

// The paths, for the selection only.
size_t find_marker_scalar(const unsigned char *data, size_t from, size_t to, unsigned *shifts);
#ifdef SELVMEND_X86_PATHS
size_t find_marker_avx2(const unsigned char *data, size_t from, size_t to, unsigned *shifts);
size_t find_marker_avx512(const unsigned char *data, size_t from, size_t to, unsigned *shifts);
size_t find_marker_avx512vbmi(const unsigned char *data, size_t from, size_t to, unsigned *shifts);
#endif
