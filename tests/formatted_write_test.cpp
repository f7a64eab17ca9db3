// SPDX-License-Identifier: MIT
// Each message formatted whole and handed over in one write, errno kept.
#include "formatted_write.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "bit_channel.h"
#include "platform/platform.h"
#include "run_context.h"
#include "run_tool.h"
#include "selvmend.h"
#include "stream_builder.h"

namespace {

// Each write starts with a byte that no message holds (names show their
// control bytes escaped), so that the writes of a child can be told apart
// in what it printed.
constexpr char WRITE_START = '\x1e';

bool framed_write(const char *text, size_t size) {
  std::string framed = WRITE_START + std::string(text, size);
  return write_standard_error(framed.data(), framed.size());
}

// The writes in `err`; anything before the first went round the seam.
std::vector<std::string> writes_in(const std::string &err) {
  std::vector<std::string> writes;
  size_t start = err.find(WRITE_START);
  EXPECT_EQ(start, 0u) << "written past the seam: " << err.substr(0, start);
  while (start != std::string::npos) {
    size_t next = err.find(WRITE_START, start + 1);
    writes.push_back(err.substr(start + 1, next == std::string::npos ? next : next - start - 1));
    start = next;
  }
  return writes;
}

ptrdiff_t failing_read(int, void *, size_t) {
  errno = EIO;
  return -1;
}

ToolRun run_selvmend_in(const std::string &dir, std::vector<std::string> words, bool framed,
                        void (*before)()) {
  return run_in_child([&] {
    if (!enter_directory(dir)) return 99;
    if (framed) message_write = framed_write;
    if (before != nullptr) before();
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return run_selvmend(static_cast<int>(words.size()), argv.data());
  });
}

// A run's every line is one write, the longest ones too, and together the
// writes are what the run prints.
TEST(FormattedWrite, EveryLineOfARunIsOneWrite) {
  BuiltStream stream = build_stream({3000, 5000}, 41);
  // The longest names the run keeps, every byte of them shown as four.
  const std::string long_program(NAME_BUFFER_SIZE - 1, '\x01');
  const std::string long_input(MAX_INPUT_NAME_LENGTH - 1, '\x02');
  struct Case {
    const char *what;
    std::vector<std::string> words;
    void (*before)();
    size_t lines;
  };
  const Case cases[] = {
      {"a whole run", {"selvmend", "data.slv"}, nullptr, 8},
      {"a failed read", {"selvmend", "data.slv"}, [] { channel_read = failing_read; }, 5},
      {"the usage, with the program's name twice", {long_program}, nullptr, 3},
      {"an input that cannot be read", {long_program, long_input}, nullptr, 2},
  };
  for (const Case &c : cases) {
    TempDir dir;
    write_file(dir / "data.slv", stream.bits.bytes);
    ToolRun plain = run_selvmend_in(dir.path, c.words, false, c.before);
    ToolRun framed = run_selvmend_in(dir.path, c.words, true, c.before);
    std::vector<std::string> writes = writes_in(framed.err);
    EXPECT_EQ(writes.size(), c.lines) << c.what;
    std::string joined;
    for (const std::string &write : writes) {
      EXPECT_EQ(write.find('\n'), write.size() - 1) << c.what << ": " << write;
      joined += write;
    }
    EXPECT_EQ(joined, plain.err) << c.what;
    EXPECT_EQ(framed.status, plain.status) << c.what;
  }
}

std::vector<std::string> recorded;

// A write that fails, as one to a closed pipe does.
bool record_and_fail(const char *text, size_t size) {
  recorded.emplace_back(text, size);
  errno = EPIPE;
  return false;
}

// A message longer than the room for the longest goes whole all the same;
// neither leaves errno changed, for the report that prints it next.
TEST(FormattedWrite, AnyLengthGoesInOneWriteAndErrnoStaysAsItWas) {
  const std::string name(PRINTABLE_NAME_SIZE - 1, 'n');
  recorded.clear();
  message_write = record_and_fail;
  errno = EIO;
  write_message("%s: %d\n", "short", 7);
  int after_short = errno;
  write_message("%s %s %s\n", name.c_str(), name.c_str(), name.c_str());
  int after_long = errno;
  message_write = write_standard_error;
  EXPECT_EQ(after_short, EIO);
  EXPECT_EQ(after_long, EIO);
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0], "short: 7\n");
  EXPECT_EQ(recorded[1], name + " " + name + " " + name + "\n");
  EXPECT_GT(recorded[1].size(), MESSAGE_ROOM);
}

}  // namespace
