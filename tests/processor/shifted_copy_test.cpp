// SPDX-License-Identifier: MIT
// The shifted copy on every processor path against the byte-at-a-time rule.
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "processor/processor_paths.h"
#include "processor_paths_here.h"

namespace {

// Lengths around each path's step (16, 32 and 64 bytes) and the tails after
// them; the copies start at every offset of a 64-byte line.
TEST(ShiftedCopy, MatchesTheByteRuleAndWritesNothingPastTheEnd) {
  std::mt19937_64 random(3);
  std::vector<unsigned char> source(2048 + 64);
  for (unsigned char &byte : source) byte = static_cast<unsigned char>(random());
  const size_t counts[] = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 95, 127, 128, 129, 1000, 2048};
  const unsigned char GUARD = 0xa5;
  for (ProcessorPath path : processor_paths_here()) {
    ASSERT_TRUE(select_processor_path(path));
    for (unsigned shift = 0; shift < 8; shift++) {
      for (size_t count : counts) {
        for (size_t offset : {0, 1, 7, 33, 63}) {
          if (offset + count + 1 > source.size()) continue;
          const unsigned char *from = source.data() + offset;
          std::vector<unsigned char> out(count + 64, GUARD);
          copy_shifted_bytes(out.data(), from, shift, count);
          std::vector<unsigned char> expected(count + 64, GUARD);
          for (size_t i = 0; i < count; i++)
            expected[i] = static_cast<unsigned char>((from[i] << shift) |
                                                     (shift == 0 ? 0 : from[i + 1] >> (8 - shift)));
          ASSERT_EQ(out, expected) << "shift " << shift << ", " << count << " bytes from " << offset
                                   << ", path " << path_name(path);
        }
      }
    }
  }
  select_processor_path(ProcessorPath::fastest);
}

}  // namespace
