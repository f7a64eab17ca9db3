// SPDX-License-Identifier: MIT
// What the scan hands to the extraction: the list of blocks found, in file
// order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "build_config.h"
#include "stream_format.h"

// A count of bits from the start of the input; bit 0 is the most
// significant bit of the first byte.
using BitPosition = uint64_t;

// With bit_position counting the bits taken up to a marker's last, the last
// bit before the marker lies this many bits back.
constexpr BitPosition BACK_BEFORE_MARKER = MARKER_BITS + 1;
extern BitPosition block_first[SV_MAX_HANDLED_BLOCKS];
extern BitPosition block_last[SV_MAX_HANDLED_BLOCKS];
extern int block_count;
