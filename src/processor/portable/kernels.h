// SPDX-License-Identifier: MIT
// The paths every processor runs, in plain C++: the marker search and the
// shifted copy. For the selection, and for the vector paths' short ends.
#pragma once

#include <cstddef>

// Each has the contract of find_marker and copy_shifted_bytes
// (processor/processor_paths.h), which is how everything else calls them.
size_t find_marker_scalar(const unsigned char *data, size_t from, size_t to, unsigned *shifts);
void copy_shifted_scalar(unsigned char *out, const unsigned char *source, unsigned shift,
                         size_t count);
