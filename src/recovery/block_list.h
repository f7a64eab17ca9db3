// SPDX-License-Identifier: MIT
// What the scan hands to the extraction: the stream markers and the list of
// blocks found, in file order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "build_config.h"

// A count of bits from the start of the input; bit 0 is the most
// significant bit of the first byte.
using BitPosition = uint64_t;

constexpr uint64_t BLOCK_MARKER = 0x314159265359;
constexpr uint64_t END_MARKER = 0x177245385090;
constexpr int MARKER_BITS = 48;
// With bit_position counting the bits taken up to a marker's last, the last
// bit before the marker lies this many bits back.
constexpr BitPosition BACK_BEFORE_MARKER = MARKER_BITS + 1;
// A block's first bits after its marker, which also close every stream.
constexpr int CHECK_VALUE_BITS = 32;

// What every recovered file's name ends in, and how long that is.
constexpr char STREAM_EXTENSION[] = ".slv";
constexpr size_t STREAM_EXTENSION_LENGTH = sizeof STREAM_EXTENSION - 1;

extern BitPosition block_first[SV_MAX_HANDLED_BLOCKS];
extern BitPosition block_last[SV_MAX_HANDLED_BLOCKS];
extern int block_count;
