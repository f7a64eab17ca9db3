// SPDX-License-Identifier: MIT
// The one order in which bytes of a file become wider words: big-endian,
// the first byte the most significant, whatever the machine. Compilers turn
// these loops into one load (and a byte swap where the machine is
// little-endian).
#pragma once

#include <cstdint>

inline uint64_t load_big_endian64(const unsigned char *bytes) {
  uint64_t word = 0;
  for (int i = 0; i < 8; i++) word = (word << 8) | bytes[i];
  return word;
}

inline uint32_t load_big_endian32(const unsigned char *bytes) {
  uint32_t word = 0;
  for (int i = 0; i < 4; i++) word = (word << 8) | bytes[i];
  return word;
}
