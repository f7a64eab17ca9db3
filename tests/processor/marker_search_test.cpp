// SPDX-License-Identifier: MIT
// Every search path against a plain scan for marker starts.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "processor/processor_paths.h"
#include "processor_paths_here.h"
#include "stream_builder.h"

namespace {

// The starts the search names in [from, to), each with its shifts, one call
// after another as the scan makes them. The last call must return `to`
// itself and leave the shifts alone. Each call must name a byte from the
// `from` it was asked, so that the calls always move on; a search that
// names one before it, or past `to`, ends the loop with a failure.
std::vector<std::pair<size_t, unsigned>> starts_in_range(const uint8_t *data, size_t from,
                                                         size_t to) {
  const unsigned untouched = 1u << 20;
  std::vector<std::pair<size_t, unsigned>> starts;
  for (;;) {
    unsigned shifts = untouched;
    size_t k = find_marker(data, from, to, &shifts);
    if (k == to) {
      EXPECT_EQ(shifts, untouched) << "no start named up to " << to << ", yet the shifts were set";
      return starts;
    }
    if (k < from || k > to) {
      ADD_FAILURE() << "asked from byte " << from << " up to " << to << ", named byte " << k
                    << " (shifts " << shifts << ") after " << starts.size() << " starts";
      return starts;
    }
    EXPECT_TRUE(shifts != 0 && shifts < 256) << "byte " << k << " named with shifts " << shifts;
    starts.emplace_back(k, shifts);
    from = k + 1;
  }
}

// Every bit position at which a marker starts, found by the search.
std::vector<uint64_t> found_starts(const BitString &s) {
  std::vector<uint8_t> data(s.bytes);
  data.resize(data.size() + 16);
  std::vector<uint64_t> starts;
  // Every byte a marker may start in; the padding holds what the search
  // reads past the last.
  for (auto [k, shifts] : starts_in_range(data.data(), 0, s.bytes.size())) {
    for (; shifts != 0; shifts &= shifts - 1)
      if (8 * k + __builtin_ctz(shifts) + 48 <= s.size)
        starts.push_back(8 * k + __builtin_ctz(shifts));
  }
  return starts;
}

std::vector<uint64_t> brute_force_starts(const BitString &s) {
  std::vector<uint64_t> starts;
  for (uint64_t p = 0; p + 48 <= s.size; p++) {
    uint64_t bits = bits_at(s, p, 48);
    if (bits == TEST_BLOCK_MARKER || bits == TEST_END_MARKER) starts.push_back(p);
  }
  return starts;
}

// shifts_at[k]: bit i set when a marker starts i bits into byte k.
std::vector<unsigned> shifts_by_byte(const BitString &s) {
  std::vector<unsigned> shifts_at(s.bytes.size(), 0);
  for (uint64_t p : brute_force_starts(s)) shifts_at[p / 8] |= 1u << (p % 8);
  return shifts_at;
}

TEST(MarkerSearch, FindsBothMarkersAtEveryBitOffsetOnEveryPath) {
  for (ProcessorPath path : processor_paths_here()) {
    ASSERT_TRUE(select_processor_path(path));
    std::mt19937_64 random(11);
    for (uint64_t marker : {TEST_BLOCK_MARKER, TEST_END_MARKER}) {
      for (uint64_t prefix = 0; prefix < 8 * 70; prefix += 5) {
        BitString s;
        append_random_bits(s, prefix, random);
        append_bits(s, marker, 48);
        append_random_bits(s, 8 * 80 - prefix % 8, random);
        std::vector<uint64_t> found = found_starts(s);
        EXPECT_NE(std::find(found.begin(), found.end(), prefix), found.end())
            << "marker at bit " << prefix << ", path " << path_name(path);
        EXPECT_EQ(found, brute_force_starts(s));
      }
    }
  }
  select_processor_path(ProcessorPath::fastest);
}

TEST(MarkerSearch, AgreesWithABruteForceSearchOnDenseRandomMarkers) {
  for (ProcessorPath path : processor_paths_here()) {
    ASSERT_TRUE(select_processor_path(path));
    std::mt19937_64 random(static_cast<uint64_t>(path) + 5);
    BitString s;
    for (int i = 0; i < 400; i++) {
      append_random_bits(s, random() % 200, random);
      // Parts of markers too, which fool a weak filter.
      uint64_t marker = random() % 2 ? TEST_BLOCK_MARKER : TEST_END_MARKER;
      unsigned keep = random() % 3 ? 48 : 16 + static_cast<unsigned>(random() % 32);
      append_bits(s, marker >> (48 - keep), keep);
    }
    EXPECT_EQ(found_starts(s), brute_force_starts(s)) << "path " << path_name(path);
  }
  select_processor_path(ProcessorPath::fastest);
}

// Every range [from, to) of a stretch crowded with markers, the short ones
// and those just longer than a step of each loop, from every byte: the
// search names each marker start in range, first first, with all its
// shifts, and none outside. Each range is also searched in a copy holding
// only the bytes the search may read, data[from .. to + 7], so that a read
// beyond them shows under the sanitizers.
TEST(MarkerSearch, FindsExactlyTheStartsInEveryRangeReadingOnlyItsBytes) {
  std::mt19937_64 random(31);
  BitString s;
  for (int i = 0; i < 120; i++) {
    // Gaps from none, markers back to back, to a few bytes.
    append_random_bits(s, random() % 64, random);
    append_bits(s, random() % 2 ? TEST_BLOCK_MARKER : TEST_END_MARKER, 48);
  }
  pad_to_byte(s);
  const std::vector<uint8_t> &bytes = s.bytes;
  std::vector<unsigned> shifts_at = shifts_by_byte(s);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 40; n++) lengths.push_back(n);
  for (size_t n : {60, 61, 62, 63, 64, 65, 66, 67, 68, 124, 125, 126, 127, 128, 129})
    lengths.push_back(n);

  for (ProcessorPath path : processor_paths_here()) {
    ASSERT_TRUE(select_processor_path(path));
    for (size_t from = 0; from + 8 <= bytes.size(); from++) {
      for (size_t length : lengths) {
        size_t to = from + length;
        if (to + 8 > bytes.size()) break;
        std::vector<std::pair<size_t, unsigned>> expected, found_in_copy;
        for (size_t k = from; k < to; k++)
          if (shifts_at[k] != 0) expected.emplace_back(k, shifts_at[k]);
        std::vector<uint8_t> copy(bytes.begin() + from, bytes.begin() + to + 8);
        for (auto [k, shifts] : starts_in_range(copy.data(), 0, length))
          found_in_copy.emplace_back(from + k, shifts);
        ASSERT_EQ(starts_in_range(bytes.data(), from, to), expected)
            << "[" << from << ", " << to << "), path " << path_name(path);
        ASSERT_EQ(found_in_copy, expected)
            << "[" << from << ", " << to << ") alone, path " << path_name(path);
      }
    }
  }
  select_processor_path(ProcessorPath::fastest);
}

// Stretches a few hundred bytes long with no marker, so that whole steps of
// every loop run right up to `to`, whose place in a step (64 bytes at the
// widest) takes every value as `from` does: a marker starting in bytes
// to - 4 to to - 1 is found, even in the last lanes of a step that ends at
// `to`, whose later bytes lie past it; one in byte `to` or to + 1 is not,
// and the shifts stay untouched. Each range is searched in a heap copy of
// exactly data[from .. to + 7], so that a step that reads further shows
// under the sanitizers. Near misses give every step candidates up to its
// last lane.
TEST(MarkerSearch, KeepsToTheEndOfARangeAfterALongStretchWithoutAMarker) {
  struct Filler {
    const char *what;
    uint64_t near_miss;  // repeated, or random bits when 0
  };
  const Filler fillers[] = {{"random bits", 0}, {"near misses", TEST_BLOCK_MARKER ^ 1}};
  // Where the marker starts, in bits from the start of byte to - 4: shifts
  // 0 and 7 of bytes to - 4 to to + 1.
  const unsigned marker_places[] = {0, 7, 8, 15, 16, 23, 24, 31, 32, 39, 40, 47};
  auto fill = [](BitString &s, const Filler &filler, uint64_t bits, std::mt19937_64 &random) {
    if (filler.near_miss == 0) {
      append_random_bits(s, bits, random);
      return;
    }
    for (; bits >= 48; bits -= 48) append_bits(s, filler.near_miss, 48);
    append_bits(s, filler.near_miss >> (48 - bits), static_cast<unsigned>(bits));
  };
  const size_t to = 320 + 64;
  for (ProcessorPath path : processor_paths_here()) {
    ASSERT_TRUE(select_processor_path(path));
    std::mt19937_64 random(41);
    for (const Filler &filler : fillers) {
      for (unsigned place : marker_places) {
        BitString s;
        fill(s, filler, 8 * (to - 4) + place, random);
        append_bits(s, place % 2 ? TEST_END_MARKER : TEST_BLOCK_MARKER, 48);
        fill(s, filler, 8 * (to + 8) - s.size, random);
        std::vector<unsigned> shifts_at = shifts_by_byte(s);
        for (size_t from = 0; from < 64; from++) {
          std::vector<std::pair<size_t, unsigned>> expected, found;
          for (size_t k = from; k < to; k++)
            if (shifts_at[k] != 0) expected.emplace_back(k, shifts_at[k]);
          std::vector<uint8_t> copy(s.bytes.begin() + from, s.bytes.begin() + to + 8);
          for (auto [k, shifts] : starts_in_range(copy.data(), 0, to - from))
            found.emplace_back(from + k, shifts);
          ASSERT_EQ(found, expected) << filler.what << ", [" << from << ", " << to << "), marker "
                                     << place << " bits into byte to - 4, path " << path_name(path);
        }
      }
    }
  }
  select_processor_path(ProcessorPath::fastest);
}

// Near misses pass the quick filter at every repetition, many to a step of
// the vector loop; the real markers among them, at any offset and two in one
// step too, must still be found, and nothing else. The family: pieces of a
// marker repeated, and each marker with one change (each byte with a bit
// flipped, each byte the other marker's, its first or its last bit
// flipped), repeated from bit offsets 0 and 3, so that the exact look sees
// each marker's bytes mixed with the other's and with wrong bits at its
// ends.
TEST(MarkerSearch, FindsTheRealMarkersAmongRunsOfNearMisses) {
  struct NearMiss {
    std::string what;
    uint64_t bits;
    unsigned count;
    unsigned lead;  // bits before the first repetition
  };
  std::vector<NearMiss> near_misses = {
      {"block marker bytes 2 to 4", TEST_BLOCK_MARKER >> 16, 24, 0},
      {"end marker, 24 bits at shift 5", TEST_END_MARKER >> 21, 24, 0},
  };
  for (uint64_t marker : {TEST_BLOCK_MARKER, TEST_END_MARKER}) {
    uint64_t other = marker == TEST_BLOCK_MARKER ? TEST_END_MARKER : TEST_BLOCK_MARKER;
    std::string name = marker == TEST_BLOCK_MARKER ? "block marker" : "end marker";
    std::vector<std::pair<std::string, uint64_t>> changed = {
        {"first bit wrong", marker ^ (uint64_t{1} << 47)}, {"last bit wrong", marker ^ 1}};
    for (unsigned byte = 1; byte <= 6; byte++) {
      unsigned shift = 8 * (6 - byte);
      uint64_t mask = uint64_t{0xff} << shift;
      changed.emplace_back("byte " + std::to_string(byte) + " wrong",
                           marker ^ (uint64_t{0x10} << shift));
      changed.emplace_back("byte " + std::to_string(byte) + " the other's",
                           (marker & ~mask) | (other & mask));
    }
    for (const auto &[how, bits] : changed)
      for (unsigned lead : {0u, 3u})
        near_misses.push_back(
            {name + ", " + how + ", at bit offset " + std::to_string(lead), bits, 48, lead});
  }
  for (ProcessorPath path : processor_paths_here()) {
    ASSERT_TRUE(select_processor_path(path));
    std::mt19937_64 random(23);
    for (const NearMiss &miss : near_misses) {
      BitString s;
      append_bits(s, 0, miss.lead);
      for (int i = 0; i < 600; i++) {
        append_bits(s, miss.bits, miss.count);
        if (random() % 40 == 0) {
          append_random_bits(s, random() % 8, random);
          append_bits(s, random() % 2 ? TEST_BLOCK_MARKER : TEST_END_MARKER, 48);
        }
      }
      std::vector<uint64_t> expected = brute_force_starts(s);
      EXPECT_EQ(found_starts(s), expected) << miss.what << ", path " << path_name(path);
    }
  }
  select_processor_path(ProcessorPath::fastest);
}

}  // namespace
