// SPDX-License-Identifier: MIT
// Every search path against a plain scan for marker starts.
#include "recovery/marker_search.h"

#include <gtest/gtest.h>

#include "search_paths.h"
#include "stream_builder.h"

namespace {

// Every bit position at which a marker starts, found by the search.
std::vector<uint64_t> found_starts(const BitString &s) {
  std::vector<uint8_t> data(s.bytes);
  data.resize(data.size() + 16);
  std::vector<uint64_t> starts;
  size_t to = s.bytes.size() >= 7 ? s.bytes.size() - 6 : 0;
  // Each set bit in the mask is a marker start within byte k, taken lowest first, so starts come
  // out ascending: k = 3 with mask 4 gives bit 26. The size check drops a match that runs past the
  // last real bit.
  for (size_t k = find_marker_candidate(data.data(), 0, to); k < to;
       k = find_marker_candidate(data.data(), k + 1, to))
    for (unsigned shifts = marker_shifts_at(data.data() + k); shifts != 0; shifts &= shifts - 1)
      if (8 * k + __builtin_ctz(shifts) + 48 <= s.size)
        starts.push_back(8 * k + __builtin_ctz(shifts));
  return starts;
}

std::vector<uint64_t> brute_force_starts(const BitString &s) {
  std::vector<uint64_t> starts;
  // Adding 48 to p, rather than taking it from the size, keeps a string under 48 bits from
  // wrapping around.
  for (uint64_t p = 0; p + 48 <= s.size; p++) {
    uint64_t bits = bits_at(s, p, 48);
    if (bits == TEST_BLOCK_MARKER || bits == TEST_END_MARKER) starts.push_back(p);
  }
  return starts;
}

TEST(MarkerSearch, FindsBothMarkersAtEveryBitOffsetOnEveryPath) {
  for (SearchPath path : search_paths_here()) {
    ASSERT_TRUE(select_search_path(path));
    std::mt19937_64 random(11);
    for (uint64_t marker : {TEST_BLOCK_MARKER, TEST_END_MARKER}) {
      // Since 5 and 8 share no factor, eight steps reach all eight bit offsets; the last prefix,
      // 555, starts in byte 69.
      for (uint64_t prefix = 0; prefix < 8 * 70; prefix += 5) {
        BitString s;
        append_random_bits(s, prefix, random);
        append_bits(s, marker, 48);
        // Fills up to a whole byte: prefix 13 gives 13 + 48 + 635 = 696 bits, or 87 bytes.
        append_random_bits(s, 8 * 80 - prefix % 8, random);
        std::vector<uint64_t> found = found_starts(s);
        EXPECT_NE(std::find(found.begin(), found.end(), prefix), found.end())
            << "marker at bit " << prefix << ", path " << static_cast<int>(path);
        // Also catches false, repeated or misordered starts.
        EXPECT_EQ(found, brute_force_starts(s));
      }
    }
  }
  // The selected path outlasts the loop, so later tests need it put back.
  select_search_path(SearchPath::fastest);
}

TEST(MarkerSearch, AgreesWithABruteForceSearchOnDenseRandomMarkers) {
  for (SearchPath path : search_paths_here()) {
    ASSERT_TRUE(select_search_path(path));
    std::mt19937_64 random(static_cast<uint64_t>(path) + 5);
    BitString s;
    for (int i = 0; i < 400; i++) {
      append_random_bits(s, random() % 200, random);
      // Parts of markers too, which fool a weak filter.
      uint64_t marker = random() % 2 ? TEST_BLOCK_MARKER : TEST_END_MARKER;
      unsigned keep = random() % 3 ? 48 : 16 + static_cast<unsigned>(random() % 32);
      // The shift keeps the marker's leading bits: a keep of 20 drops the low 28.
      append_bits(s, marker >> (48 - keep), keep);
    }
    EXPECT_EQ(found_starts(s), brute_force_starts(s)) << "path " << static_cast<int>(path);
  }
  select_search_path(SearchPath::fastest);
}

}  // namespace
