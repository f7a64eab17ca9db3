// SPDX-License-Identifier: MIT
// Finding where a stream marker may begin, many bytes per step. The search
// picks the fastest path the CPU offers; the callers never know which ran.
#pragma once

#include <cstddef>

// The first k in [from, to) at which bytes k + 1 and k + 2 are those that a
// block or end marker starting in byte k would have there, or `to` when there
// is none. Candidates are only hints: confirm them with marker_shifts_at.
// Reads data[from .. to + 7].
size_t find_marker_candidate(const unsigned char *data, size_t from, size_t to);

// The bit offsets s (bit s of the result) at which a marker starts s bits
// into *at, reading at[0 .. 7].
unsigned marker_shifts_at(const unsigned char *at);

enum class SearchPath { fastest, scalar, avx2 };

// Forces one path, for tests and benchmarks, or goes back to the fastest
// this CPU offers; false when this CPU lacks the path.
bool select_search_path(SearchPath path);
