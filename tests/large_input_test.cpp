// SPDX-License-Identifier: MIT
// A damaged file larger than 4 GiB whose blocks lie beyond byte 2^32: the
// positions need all 64 bits, and the copies must still be exact.
#include <gtest/gtest.h>

#include "expected_text.h"
#include "run_tool.h"
#include "stream_builder.h"

namespace {

TEST(LargeInput, ListsAndRecoversBlocksBeyondFourGibibytes) {
  TempDir dir;
  // Bytes of zeros, mostly not on disk. On Windows, where sizes and
  // positions come in 32-bit halves, the stream starts past 5 GiB.
#ifdef _WIN32
  const uint64_t hole = (uint64_t{5} << 30) + 12345;
#else
  const uint64_t hole = (uint64_t{1} << 32) + 12345;
#endif
  BitString stream;
  append_bits(stream, 0, 3);  // the stream starts three bits into its first byte
  BuiltStream built = build_stream({40000, 131, 777777}, 41);
  // Its own padding goes, so that the trailer stays shorter than a block.
  append(stream, truncated(built.bits, built.blocks.back().second + 1 + 48 + 32));
  pad_to_byte(stream);

  ASSERT_TRUE(write_sparse_file(dir / "big.slv", hole, stream.bytes));

  ToolRun run = run_tool({"big.slv"}, dir.path);
  std::vector<std::pair<uint64_t, uint64_t>> where;
  for (auto [first, last] : built.blocks)
    where.emplace_back(hole * 8 + 3 + first, hole * 8 + 3 + last);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, BANNER + whole_run_messages(where, "big.slv"));
  for (size_t i = 0; i < built.blocks.size(); i++) {
    auto [first, last] = built.blocks[i];
    EXPECT_EQ(read_file(dir / ("rec000" + std::to_string(i + 1) + "big.slv")),
              one_block_stream(slice(built.bits, first, last - first + 1)))
        << "block " << i + 1;
  }
}

}  // namespace
