// SPDX-License-Identifier: MIT
// What the scan hands to the extraction: the list of blocks found, in file
// order.
#pragma once

#include <cstdint>

#include "build_config.h"

// A count of bits from the start of the input; bit 0 is the most
// significant bit of the first byte.
using BitPosition = uint64_t;

extern BitPosition block_first[SV_MAX_HANDLED_BLOCKS];
extern BitPosition block_last[SV_MAX_HANDLED_BLOCKS];
extern int block_count;
