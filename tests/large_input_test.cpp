// SPDX-License-Identifier: MIT
// A damaged file larger than 4 GiB whose blocks lie beyond byte 2^32: the
// positions need all 64 bits, and the copies must still be exact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "expected_text.h"
#include "run_tool.h"
#include "stream_builder.h"

namespace {

TEST(LargeInput, ListsAndRecoversBlocksBeyondFourGibibytes) {
  TempDir dir;
  const uint64_t hole = (uint64_t{1} << 32) + 12345;  // bytes of zeros, mostly not on disk
  BitString stream;
  append_bits(stream, 0, 3);  // the stream starts three bits into its first byte
  BuiltStream built = build_stream({40000, 131, 777777}, 41);
  // Its own padding goes, so that the trailer stays shorter than a block.
  append(stream, truncated(built.bits, built.blocks.back().second + 1 + 48 + 32));
  pad_to_byte(stream);

  std::string path = dir / "big.slv";
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(pwrite(file, stream.bytes.data(), stream.bytes.size(), static_cast<off_t>(hole)),
            static_cast<ssize_t>(stream.bytes.size()));
  close(file);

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
