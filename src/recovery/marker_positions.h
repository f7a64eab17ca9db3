// SPDX-License-Identifier: MIT
// The markers in a stretch of the input as bit positions: the one walk over
// find_marker's results, taken by the single pass and by every worker of
// the split scan alike, so that both find the same markers.
#pragma once

#include <cstdint>

#include "recovery/block_list.h"
#include "stream_format.h"

// The first byte at which a marker may start. The window of bits the search
// slides starts out as zeros, and both markers begin with zero bits, so a
// marker may begin up to three bits before the file: byte -1, in the zeros
// before the file's first byte, is examined too.
constexpr int64_t FIRST_MARKER_START = -1;

// A marker starting in byte k ends by byte k + 6; find_marker reads the
// bytes up to k + 7 before it looks at k.
constexpr uint64_t MARKER_REACH = 7;

// With a marker's bit position counting the bits up to and including its
// last, the last bit before the marker lies this many bits back.
constexpr BitPosition BACK_BEFORE_MARKER = MARKER_BITS + 1;

// Calls found(context, position) for every marker that starts in bytes
// [from, stop) of the file and ends within its first `limit` bytes, in file
// order, with the marker's bit position; stops early when found returns
// false. `data` is byte `offset` of the file, and from >= offset - 8: the 8
// bytes before it must be readable and hold the bytes that precede it in
// the file (zeros before its start), and those after it up to byte
// stop - 1 + MARKER_REACH of the file (zeros past the end of the data).
void find_marker_positions(const unsigned char *data, uint64_t offset, int64_t from, int64_t stop,
                           uint64_t limit, bool (*found)(void *context, BitPosition position),
                           void *context);
