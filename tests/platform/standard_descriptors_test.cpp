// SPDX-License-Identifier: MIT
// Closed standard descriptors get /dev/null, and no message lands in a recovered file.
#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>

#include "bit_channel.h"
#include "platform/platform.h"
#include "run_tool.h"
#include "selvmend.h"
#include "stream_builder.h"

namespace {

// Reads of the second pass fail after its first delivery; the first pass
// reads the whole file, up to the read that finds its end.
bool first_pass_ended;
int second_pass_reads;
ptrdiff_t read_failing_in_the_second_pass(int file, void *buffer, size_t size) {
  if (first_pass_ended && ++second_pass_reads > 1) {
    errno = EIO;
    return -1;
  }
  ptrdiff_t got = read_file(file, buffer, size);
  if (got == 0) first_pass_ended = true;
  return got;
}

// With standard error closed, the files the run opens would take its
// descriptor, and the read failure's report would land in a recovered file.
TEST(StandardDescriptors, NoReportEndsUpInARecoveredFile) {
  // Block 2 is open when the second delivery fails to come.
  BuiltStream stream = build_stream({CHANNEL_BUFFER_SIZE * 4, CHANNEL_BUFFER_SIZE * 24, 300}, 27);
  auto [first, last] = stream.blocks[1];
  std::vector<uint8_t> whole = one_block_stream(slice(stream.bits, first, last - first + 1));
  for (std::vector<int> closed : {std::vector<int>{1, 2}, {0, 2}}) {
    std::string what = "closed " + std::to_string(closed[0]) + " and " + std::to_string(closed[1]);
    TempDir dir;
    write_file(dir / "in.slv", stream.bits.bytes);
    ToolRun run = run_in_child([&] {
      if (!enter_directory(dir.path)) return 99;
      first_pass_ended = false;
      second_pass_reads = 0;
      channel_read = read_failing_in_the_second_pass;
      for (int file : closed) close_file(file);
      std::string program = "selvmend", name = "in.slv";
      char *argv[] = {program.data(), name.data(), nullptr};
      return run_selvmend(2, argv);
    });
    EXPECT_EQ(run.status, 1) << what;
    auto files = files_in(dir.path);
    EXPECT_EQ(files.size(), 3u) << what;
    ASSERT_EQ(files.count("rec0002in.slv"), 1u) << what;
    const std::vector<uint8_t> &partial = files["rec0002in.slv"];
    // What reached the file is the start of the block's stream, and only that.
    EXPECT_LT(partial.size(), whole.size()) << what;
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), whole.begin())) << what;
  }
}

}  // namespace
