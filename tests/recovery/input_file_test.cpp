// SPDX-License-Identifier: MIT
// Opening the input for each pass: pipes refused, a changed input noticed, the same-file check.
#include "recovery/input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "expected_text.h"
#include "run_tool.h"
#include "stream_builder.h"

namespace {

TEST(InputFile, SameFileMeansTheSameInodeOnTheSameDevice) {
  struct Case {
    dev_t device;
    ino_t inode;
    off_t size;
    bool same;
  };
  const Case cases[] = {
      {7, 42, 100, true},
      {7, 42, 5, true},  // what the file holds is not its identity
      {8, 42, 100, false},  // another file system, the same inode number
      {7, 43, 100, false},
  };
  struct stat a = {};
  a.st_dev = 7;
  a.st_ino = 42;
  a.st_size = 100;
  for (const Case &c : cases) {
    struct stat b = {};
    b.st_dev = c.device;
    b.st_ino = c.inode;
    b.st_size = c.size;
    EXPECT_EQ(same_file(a, b), c.same) << c.device << " " << c.inode;
  }
}

// Bits that cannot be read a second time are refused before the scan, and
// at once: no open waits for a writer.
TEST(InputFile, RefusesPipesBeforeTheScan) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo.slv").c_str(), 0644), 0);
  std::vector<uint8_t> stream = build_stream({300}, 1).bits.bytes;
  struct Case {
    const char *input;
    bool piped;  // standard input is a pipe that holds a whole stream
  };
  for (Case c : {Case{"fifo.slv", false}, Case{"/dev/stdin", true}}) {
    ToolRun run = run_tool({c.input}, dir.path, "selvmend", [&] {
      alarm(20);
      int ends[2];
      if (!c.piped || pipe(ends) != 0) return;
      if (write(ends[1], stream.data(), stream.size()) != static_cast<ssize_t>(stream.size()))
        _exit(98);
      close(ends[1]);
      dup2(ends[0], 0);
    });
    EXPECT_EQ(run.status, 1) << c.input;
    EXPECT_EQ(run.err, BANNER + "selvmend: can't read `" + std::string(c.input) +
                           "' twice: it is a pipe or a socket; save it to a file first.\n")
        << c.input;
    EXPECT_TRUE(files_in(dir.path).empty()) << c.input;
  }
}

}  // namespace
