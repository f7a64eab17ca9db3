// SPDX-License-Identifier: MIT
// The builder's word paths against the plain bit-by-bit definition: every
// test input is made through them, so a wrong shift would quietly change
// what all the other tests check.
#include "stream_builder.h"

#include <gtest/gtest.h>

namespace {

void append_bits_plainly(BitString &s, uint64_t value, unsigned count) {
  for (unsigned i = count; i-- > 0;) {
    if (s.size % 8 == 0) s.bytes.push_back(0);
    if (i < 64 && ((value >> i) & 1)) s.bytes.back() |= static_cast<uint8_t>(0x80u >> (s.size % 8));
    s.size++;
  }
}

void append_plainly(BitString &s, const BitString &more) {
  for (uint64_t i = 0; i < more.size; i++)
    append_bits_plainly(s, static_cast<uint64_t>(bit_of(more, i)), 1);
}

TEST(StreamBuilder, WordPathsGiveWhatBitByBitGives) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 300; round++) {
    BitString fast, plain;
    for (int step = 0; step < 40; step++) {
      if (random() % 2) {
        // Counts around the word size, and past it where zeros lead.
        auto count = static_cast<unsigned>(random() % 140);
        uint64_t value = random();
        append_bits(fast, value, count);
        append_bits_plainly(plain, value, count);
      } else {
        BitString more;
        append_bits_plainly(more, random(), static_cast<unsigned>(random() % 8));
        for (uint64_t words = random() % 5; words > 0; words--)
          append_bits_plainly(more, random(), 64);
        append(fast, more);
        append_plainly(plain, more);
      }
      ASSERT_EQ(fast.size, plain.size) << "round " << round << " step " << step;
      ASSERT_EQ(fast.bytes, plain.bytes) << "round " << round << " step " << step;
    }
  }
}

}  // namespace
