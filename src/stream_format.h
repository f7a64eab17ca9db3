// SPDX-License-Identifier: MIT
// The stream format the tool reads and writes: its header, its two markers,
// the check value's width and the extension of its files.
#pragma once

#include <cstddef>
#include <cstdint>

// What every recovered stream starts with, whatever the damaged file's
// header said.
constexpr unsigned char STREAM_HEADER[] = {'S', 'V', 'h', '9'};

constexpr uint64_t BLOCK_MARKER = 0x314159265359;
constexpr uint64_t END_MARKER = 0x177245385090;
constexpr int MARKER_BITS = 48;
// A block's first bits after its marker, which also close every stream.
constexpr int CHECK_VALUE_BITS = 32;

// What every recovered file's name ends in, and how long that is.
constexpr char STREAM_EXTENSION[] = ".slv";
constexpr size_t STREAM_EXTENSION_LENGTH = sizeof STREAM_EXTENSION - 1;
