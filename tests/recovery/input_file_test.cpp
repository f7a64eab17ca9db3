// SPDX-License-Identifier: MIT
// Opening the input for each pass: pipes refused, the same-file check.
#include "recovery/input_file.h"

#include <functional>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "expected_text.h"
#include "run_tool.h"
#include "stream_builder.h"

namespace {

TEST(InputFile, SameFileMeansTheSameFileNumberOnTheSameDevice) {
  struct Case {
    uint64_t device;
    uint64_t inode;
    uint64_t inode_high;  // a 128-bit file id's upper half
    uint64_t size;
    bool same;
    uint64_t device_number = 0;  // which disk a device stands for
  };
  const Case cases[] = {
      {7, 42, 0, 100, true},     {7, 42, 0, 5, true},  // what the file holds is not its identity
      {8, 42, 0, 100, false},  // another file system, the same inode number
      {7, 43, 0, 100, false},    {7, 42, 1, 100, false},  // ids that differ above their low 64 bits
      {7, 42, 0, 100, false, 3},  // another disk, or partition, at the same name
  };
  FileIdentity a = {};
  a.device = 7;
  a.file_number = 42;
  a.size = 100;
  for (const Case &c : cases) {
    FileIdentity b = {};
    b.device = c.device;
    b.file_number = c.inode;
    b.file_number_high = c.inode_high;
    b.size = c.size;
    b.device_number = c.device_number;
    EXPECT_EQ(same_file(a, b), c.same) << c.device << " " << c.inode << " " << c.device_number;
  }
}

// Bits that cannot be read a second time are refused before the scan, and
// at once: no open waits for a writer, and no read for data.
TEST(InputFile, RefusesPipesBeforeTheScan) {
  TempDir dir;
  struct Case {
    std::string input;
    std::function<void()> before_exec;
  };
#ifdef _WIN32
  NamedPipe pipe;
  const Case cases[] = {{pipe.name, {}}};
#else
  ASSERT_EQ(mkfifo((dir / "fifo.slv").c_str(), 0644), 0);
  std::vector<uint8_t> stream = build_stream({300}, 1).bits.bytes;
  const Case cases[] = {
      {"fifo.slv", [] { alarm(20); }},
      // Standard input a pipe that holds a whole stream.
      {"/dev/stdin",
       [&] {
         alarm(20);
         int ends[2];
         if (pipe(ends) != 0) return;
         if (write(ends[1], stream.data(), stream.size()) != static_cast<ssize_t>(stream.size()))
           _exit(98);
         close(ends[1]);
         dup2(ends[0], 0);
       }},
  };
#endif
  for (const Case &c : cases) {
    ToolRun run = run_tool({c.input}, dir.path, "selvmend", c.before_exec);
    EXPECT_EQ(run.status, 1) << c.input;
    EXPECT_EQ(run.err, BANNER + "selvmend: can't read `" + c.input +
                           "' twice: it is a pipe or a socket; save it to a file first.\n")
        << c.input;
    EXPECT_TRUE(files_in(dir.path).empty()) << c.input;
  }
}

}  // namespace
