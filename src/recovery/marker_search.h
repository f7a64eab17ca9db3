// SPDX-License-Identifier: MIT
// Finding the stream markers, many bytes per step. The search runs the path
// the processor offers (see processor_paths.h); callers never know which.
#pragma once

#include <cstddef>

#include "processor_paths.h"

// The first k in [from, to) at which some marker starts in byte k, that is s
// bits into byte k for some s from 0 to 7; sets bit s of *shifts for each
// such s. Returns `to`, *shifts untouched, when there is none. Reads
// data[from .. to + 7].
inline size_t find_marker(const unsigned char *data, size_t from, size_t to, unsigned *shifts) {
  return path_functions().find_marker(data, from, to, shifts);
}

// The paths, for the selection only.
size_t find_marker_scalar(const unsigned char *data, size_t from, size_t to, unsigned *shifts);
#ifdef SELVMEND_X86_PATHS
size_t find_marker_avx2(const unsigned char *data, size_t from, size_t to, unsigned *shifts);
size_t find_marker_avx512(const unsigned char *data, size_t from, size_t to, unsigned *shifts);
size_t find_marker_avx512vbmi(const unsigned char *data, size_t from, size_t to, unsigned *shifts);
#endif
