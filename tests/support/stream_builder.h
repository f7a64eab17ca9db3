// SPDX-License-Identifier: MIT
// Composes Selvane-framed test inputs bit by bit, and damages them.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

// A string of bits, most significant bit of each byte first.
struct BitString {
  std::vector<uint8_t> bytes;
  uint64_t size = 0;  // in bits
};

constexpr uint64_t TEST_BLOCK_MARKER = 0x314159265359;
constexpr uint64_t TEST_END_MARKER = 0x177245385090;

// The low `count` bits of value, most significant first; beyond 64, zeros lead.
void append_bits(BitString &s, uint64_t value, unsigned count);
void append(BitString &s, const BitString &more);
void append_random_bits(BitString &s, uint64_t count, std::mt19937_64 &random);
void pad_to_byte(BitString &s);
int bit_of(const BitString &s, uint64_t position);
uint64_t bits_at(const BitString &s, uint64_t first, unsigned count);
BitString slice(const BitString &s, uint64_t first, uint64_t count);

void append_header(BitString &s, char level = '9');
void append_block_marker(BitString &s);
void append_end_marker(BitString &s);

// A well-formed stream, and where its blocks lie: each block is its 32-bit
// check value and random payload, block_bits[i] bits in all.
struct BuiltStream {
  BitString bits;
  std::vector<std::pair<uint64_t, uint64_t>> blocks;  // first and last bit
};
BuiltStream build_stream(const std::vector<uint64_t> &block_bits, uint64_t seed);

// The recovered file that the bits of one block must give.
std::vector<uint8_t> one_block_stream(const BitString &block);

// Damage.
BitString truncated(const BitString &s, uint64_t bits);
void flip_bit(BitString &s, uint64_t position);
BitString spliced(const BitString &s, uint64_t at, const BitString &junk);
BitString joined(const BitString &a, const BitString &b);

// Files, named in UTF-8, their bytes as they are (binary on every system).
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> read_file(const std::string &path);
