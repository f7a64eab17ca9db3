// What the scan hands to the extraction: the stream markers and the list of
// blocks found, in file order.
#pragma once

#include <cstdint>

#include "build_config.h"

// A count of bits from the start of the input; bit 0 is the most
// significant bit of the first byte.
using BitPosition = uint64_t;

constexpr uint64_t BLOCK_MARKER = 0x314159265359;
constexpr uint64_t END_MARKER = 0x177245385090;
constexpr int MARKER_BITS = 48;

extern BitPosition block_first[SV_MAX_HANDLED_BLOCKS];
extern BitPosition block_last[SV_MAX_HANDLED_BLOCKS];
extern int block_count;
