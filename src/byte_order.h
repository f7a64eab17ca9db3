// SPDX-License-Identifier: MIT
// The one order in which bytes of a file become wider words: big-endian,
// the first byte the most significant, whatever the machine. Written out
// byte by byte rather than as a loop: g++ and clang++ then turn each into
// one load (and a byte swap where the machine is little-endian) at every
// optimisation level, where g++ leaves a loop as a loop.
#pragma once

#include <cstdint>

inline uint64_t load_big_endian64(const unsigned char *b) {
  return (uint64_t{b[0]} << 56) | (uint64_t{b[1]} << 48) | (uint64_t{b[2]} << 40) |
         (uint64_t{b[3]} << 32) | (uint64_t{b[4]} << 24) | (uint64_t{b[5]} << 16) |
         (uint64_t{b[6]} << 8) | uint64_t{b[7]};
}

inline uint32_t load_big_endian32(const unsigned char *b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}
