// SPDX-License-Identifier: MIT
// Framed test streams composed bit by bit, and the damage done to them.
#include "stream_builder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// The bit-by-bit forms are the definition; the word paths below must give
// the same bytes. They take over only when s holds exactly the bytes its
// size needs, so a hand-made string with stray bytes still gets what the
// bit-by-bit form gives it.
void append_bits_one_by_one(BitString &s, uint64_t value, unsigned count) {
  for (unsigned i = count; i-- > 0;) {
    if (s.size % 8 == 0) s.bytes.push_back(0);
    if (i < 64 && ((value >> i) & 1)) s.bytes.back() |= static_cast<uint8_t>(0x80u >> (s.size % 8));
    s.size++;
  }
}

bool whole(const BitString &s) { return s.bytes.size() == (s.size + 7) / 8; }

// Written here rather than taken from the tool, so that a wrong byte order
// in the tool cannot hide behind the same one in its test inputs.
uint64_t load_be64(const uint8_t *p) {
  uint64_t word = 0;
  for (int i = 0; i < 8; i++) word = (word << 8) | p[i];
  return word;
}

void store_be64(uint8_t *p, uint64_t word) {
  for (int i = 7; i >= 0; i--, word >>= 8) p[i] = static_cast<uint8_t>(word);
}

// ORs the low `count` (at most 64) bits of value in after the last bit of a
// whole string. Bits past the old end are ORed, not set, as the bit-by-bit
// form does.
void append_word(BitString &s, uint64_t value, unsigned count) {
  if (count == 0) return;
  if (count < 64) value &= (uint64_t{1} << count) - 1;
  uint64_t position = s.size;
  s.size += count;
  s.bytes.resize((s.size + 7) / 8, 0);
  uint8_t *out = s.bytes.data() + position / 8;
  // The bits span `span` bits from the top of *out: up to nine bytes.
  unsigned span = static_cast<unsigned>(position % 8) + count;
  if (span > 64) {
    store_be64(out, load_be64(out) | (value >> (span - 64)));
    out[8] = static_cast<uint8_t>(out[8] | (value << (72 - span)));
  } else if (span > 56) {
    store_be64(out, load_be64(out) | (value << (64 - span)));
  } else {
    uint64_t word = value << (64 - span);
    for (unsigned i = 0; i * 8 < span; i++)
      out[i] = static_cast<uint8_t>(out[i] | (word >> (56 - 8 * i)));
  }
}

// Bits [first, first + count) of s, count at most 64, the earliest most
// significant; every byte they touch must exist.
uint64_t load_word(const BitString &s, uint64_t first, unsigned count) {
  uint64_t value = 0;
  unsigned left = count;
  while (left > 0) {
    unsigned room = 8 - static_cast<unsigned>(first % 8);
    unsigned take = left < room ? left : room;
    unsigned bits = (s.bytes[first / 8] >> (room - take)) & ((1u << take) - 1);
    value = (value << take) | bits;
    first += take;
    left -= take;
  }
  return value;
}

}  // namespace

void append_bits(BitString &s, uint64_t value, unsigned count) {
  if (!whole(s)) return append_bits_one_by_one(s, value, count);
  if (count > 64) {
    // The leading zeros only lengthen the string.
    s.size += count - 64;
    s.bytes.resize((s.size + 7) / 8, 0);
    count = 64;
  }
  append_word(s, value, count);
}

void append(BitString &s, const BitString &more) {
  if (s.size % 8 == 0) {
    s.bytes.insert(s.bytes.end(), more.bytes.begin(), more.bytes.end());
    s.size += more.size;
    return;
  }
  // A short `more` throws part way in the bit-by-bit form; keep that.
  if (!whole(s) || more.bytes.size() < (more.size + 7) / 8) {
    for (uint64_t i = 0; i < more.size; i++)
      append_bits_one_by_one(s, static_cast<uint64_t>(bit_of(more, i)), 1);
    return;
  }
  // No reserve of the exact size: called in a loop, that would move the
  // whole string at every call; the resizes below grow it geometrically.
  uint64_t i = 0;
  for (; more.size - i >= 64; i += 64) append_word(s, load_word(more, i, 64), 64);
  append_word(s, load_word(more, i, static_cast<unsigned>(more.size - i)),
              static_cast<unsigned>(more.size - i));
}

void append_random_bits(BitString &s, uint64_t count, std::mt19937_64 &random) {
  while (count >= 64) {
    append_bits(s, random(), 64);
    count -= 64;
  }
  if (count > 0) append_bits(s, random(), static_cast<unsigned>(count));
}

void pad_to_byte(BitString &s) {
  while (s.size % 8 != 0) append_bits(s, 0, 1);
}

int bit_of(const BitString &s, uint64_t position) {
  return (s.bytes.at(position / 8) >> (7 - position % 8)) & 1;
}

uint64_t bits_at(const BitString &s, uint64_t first, unsigned count) {
  uint64_t value = 0;
  for (unsigned i = 0; i < count; i++)
    value = (value << 1) | static_cast<uint64_t>(bit_of(s, first + i));
  return value;
}

BitString slice(const BitString &s, uint64_t first, uint64_t count) {
  BitString out;
  if (first % 8 == 0) {
    out.bytes.assign(s.bytes.begin() + static_cast<long>(first / 8),
                     s.bytes.begin() + static_cast<long>((first + count + 7) / 8));
    out.size = count;
    if (count % 8 != 0) out.bytes.back() &= static_cast<uint8_t>(0xff00u >> (count % 8));
    return out;
  }
  for (uint64_t i = 0; i < count; i++)
    append_bits(out, static_cast<uint64_t>(bit_of(s, first + i)), 1);
  return out;
}

void append_header(BitString &s, char level) {
  for (char c : {'S', 'V', 'h', level}) append_bits(s, static_cast<uint8_t>(c), 8);
}

void append_block_marker(BitString &s) { append_bits(s, TEST_BLOCK_MARKER, 48); }
void append_end_marker(BitString &s) { append_bits(s, TEST_END_MARKER, 48); }

BuiltStream build_stream(const std::vector<uint64_t> &block_bits, uint64_t seed) {
  std::mt19937_64 random(seed);
  BuiltStream stream;
  append_header(stream.bits);
  for (uint64_t length : block_bits) {
    if (length < 32) throw std::invalid_argument("a block holds at least its check value");
    append_block_marker(stream.bits);
    uint64_t first = stream.bits.size;
    append_random_bits(stream.bits, length, random);
    stream.blocks.emplace_back(first, stream.bits.size - 1);
  }
  append_end_marker(stream.bits);
  append_bits(stream.bits, random(), 32);
  pad_to_byte(stream.bits);
  return stream;
}

std::vector<uint8_t> one_block_stream(const BitString &block) {
  BitString out;
  append_header(out, '9');
  append_block_marker(out);
  append(out, block);
  append_end_marker(out);
  append_bits(out, bits_at(block, 0, 32), 32);
  pad_to_byte(out);
  return out.bytes;
}

BitString truncated(const BitString &s, uint64_t bits) { return slice(s, 0, bits); }

void flip_bit(BitString &s, uint64_t position) {
  s.bytes.at(position / 8) ^= static_cast<uint8_t>(0x80u >> (position % 8));
}

BitString spliced(const BitString &s, uint64_t at, const BitString &junk) {
  BitString out = slice(s, 0, at);
  append(out, junk);
  append(out, slice(s, at, s.size - at));
  return out;
}

BitString joined(const BitString &a, const BitString &b) {
  BitString out = a;
  append(out, b);
  return out;
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
