// SPDX-License-Identifier: MIT
// The status line under a pseudo-terminal, on a clock the tests set by hand.
#include "progress_line.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "run_context.h"
#include "run_tool.h"
#include "stream_builder.h"

namespace {

constexpr uint64_t GIB = uint64_t{1} << 30;

int64_t clock_ms;

bool fake_clock(int64_t *now) {
  *now = clock_ms;
  return true;
}

FileIdentity file_of(FileKind kind, uint64_t size) {
  FileIdentity input{};
  input.kind = kind;
  input.size = size;
  return input;
}
FileIdentity regular_file(uint64_t size) { return file_of(FileKind::regular, size); }

enum class Step { tick, clear, finish, interrupt };

struct Event {
  int64_t ms;
  Step step;
  uint64_t done;
};

// Runs the events in a child whose standard error is `sink`; the child fails
// if any call changes errno, which the reports print after clearing the line.
ToolRun progress_of(const std::vector<Event> &events, int file, const FileIdentity &input,
                    ErrorSink sink = ErrorSink::terminal, const char *program = "selvmend",
                    unsigned short columns = 0) {
  return run_in_child(sink, [&] {
    snprintf(program_name, NAME_BUFFER_SIZE, "%s", program);
    if (columns > 0) {
      struct winsize size {};
      size.ws_col = columns;
      size.ws_row = 24;
      if (ioctl(STDERR_FILENO, TIOCSWINSZ, &size) != 0) return 98;
    }
    progress_clock = fake_clock;
    clock_ms = 0;
    signal(SIGTERM, SIG_DFL);
    catch_interruptions();
    errno = 4321;
    start_progress_line(file, input);
    for (const Event &e : events) {
      clock_ms = e.ms;
      if (e.step == Step::tick) tick_progress_line(e.done);
      if (e.step == Step::clear) clear_progress_line();
      if (e.step == Step::finish) finish_progress_line();
      if (e.step == Step::interrupt) raise(SIGTERM);
      if (errno != 4321) return 97;
    }
    return 0;
  });
}

std::string drawn(const std::string &text, size_t blanks = 0) {
  return "\rselvmend: scanning " + text + std::string(blanks, ' ');
}

// What clears a line of `text` from the screen.
std::string wiped(const std::string &text) {
  return "\r" + std::string(std::string("selvmend: scanning ").size() + text.size(), ' ') + "\r";
}

TEST(ProgressLine, ShowsAfterASecondRedrawsFourTimesASecondAndClearsForOtherLines) {
  const std::string long_text = "1023.9 MiB of 4.0 GiB (24%)", text = "1.2 GiB of 4.0 GiB (30%)",
                    half = "2.0 GiB of 4.0 GiB (50%)";
  struct Case {
    Event event;
    std::string shows;
  };
  const std::vector<Case> cases = {
      {{0, Step::tick, 0}, ""},
      {{999, Step::tick, GIB}, ""},
      {{1000, Step::tick, 1073636966}, drawn(long_text)},
      {{1249, Step::tick, GIB}, ""},
      // A shorter line covers what is left of the longer one.
      {{1250, Step::tick, 1288490189}, drawn(text, long_text.size() - text.size())},
      {{1260, Step::clear, 0}, wiped(long_text)},
      {{1270, Step::clear, 0}, ""},
      {{1499, Step::tick, 2 * GIB}, ""},
      {{1500, Step::tick, 2 * GIB}, drawn(half)},
      {{1600, Step::tick, 3 * GIB}, ""},
      {{1700, Step::finish, 0}, wiped(half)},
      {{5000, Step::tick, 3 * GIB}, ""},
      {{5001, Step::clear, 0}, ""},
  };
  std::vector<Event> events;
  std::string expected;
  for (const Case &c : cases) {
    events.push_back(c.event);
    expected += c.shows;
  }
  for (ErrorSink sink : {ErrorSink::terminal, ErrorSink::pipe, ErrorSink::file}) {
    ToolRun run = progress_of(events, -1, regular_file(4 * GIB), sink);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, sink == ErrorSink::terminal ? expected : "");
  }
}

// An interruption wipes as much of the screen as the widest line drawn
// covered, however many narrower lines came before it or after.
TEST(ProgressLine, AnInterruptionWipesTheWidestLineDrawn) {
  const std::string narrow = "0.0 B of 4.0 GiB (0%)", wide = "1023.9 MiB of 4.0 GiB (24%)",
                    text = "1.2 GiB of 4.0 GiB (30%)";
  std::vector<Event> events = {{1000, Step::tick, 0},
                               {1250, Step::tick, 1073636966},
                               {1500, Step::tick, 1288490189},
                               {1600, Step::interrupt, 0}};
  ToolRun run = progress_of(events, -1, regular_file(4 * GIB));
  EXPECT_EQ(run.killed_by, SIGTERM);
  EXPECT_EQ(run.err,
            drawn(narrow) + drawn(wide) + drawn(text, wide.size() - text.size()) + wiped(wide));
}

TEST(ProgressLine, SizesInBinaryUnitsToOneDecimalAndPercentRoundedDown) {
  struct Case {
    uint64_t total, done;
    const char *text;
  };
  for (const Case &c : {
           Case{4 * GIB, 1288490189, "1.2 GiB of 4.0 GiB (30%)"},
           Case{1000, 0, "0.0 B of 1000.0 B (0%)"},
           Case{1588, 1587, "1.5 KiB of 1.6 KiB (99%)"},
           Case{(1 << 20) - 1, (1 << 20) - 2, "1.0 MiB of 1.0 MiB (99%)"},
           Case{8 * GIB, 8 * GIB, "8.0 GiB of 8.0 GiB (100%)"},
           Case{4 * GIB, 5 * GIB, "5.0 GiB of 4.0 GiB (100%)"},  // the input grew
           Case{INT64_MAX, uint64_t{1} << 62, "4.0 EiB of 8.0 EiB (50%)"},
       }) {
    std::vector<Event> events = {{1000, Step::tick, c.done}, {1001, Step::finish, 0}};
    ToolRun run = progress_of(events, -1, regular_file(c.total));
    EXPECT_EQ(run.err, drawn(c.text) + wiped(c.text)) << c.text;
  }
  std::vector<Event> events = {{1000, Step::tick, GIB}};
  EXPECT_EQ(
      progress_of(events, -1, regular_file(2 * GIB), ErrorSink::terminal, "./bin/selvmend").err,
      "\r./bin/selvmend: scanning 1.0 GiB of 2.0 GiB (50%)");
}

// The line shows the program name as every message does, and is measured,
// wiped and kept to the screen's width by that form.
TEST(ProgressLine, ShowsTheProgramNameWithItsControlBytesEscaped) {
  const std::string text = ": scanning 1.0 GiB of 2.0 GiB (50%)";
  const std::string program = "sel\x1b[2K\rvmend\x7f", shown = "sel\\033[2K\\015vmend\\177";
  // A screen a column wider than the line with `shown`.
  const auto fits = static_cast<unsigned short>((shown + text).size() + 1);
  std::string longest;
  for (int i = 0; i < NAME_BUFFER_SIZE - 1; i++) longest += "\\033";
  struct Case {
    std::string program, shown;
    unsigned short columns;  // 0: the screen tells no width
    bool drawn;
  };
  for (const Case &c : {
           Case{program, shown, 0, true},
           Case{program, shown, fits, true},
           // One byte more, four columns more: too wide for that screen.
           Case{program + "\t", shown + "\\011", fits, false},
       }) {
    std::string line = c.shown + text;
    std::vector<Event> events = {{1000, Step::tick, GIB}, {1001, Step::finish, 0}};
    ToolRun run = progress_of(events, -1, regular_file(2 * GIB), ErrorSink::terminal,
                              c.program.c_str(), c.columns);
    EXPECT_EQ(run.status, 0) << c.shown;
    EXPECT_EQ(run.err, c.drawn ? "\r" + line + "\r" + std::string(line.size(), ' ') + "\r" : "")
        << c.shown;
  }
  // The longest line there can be: the longest program name the run keeps,
  // every byte escaped, and the widest figures and percentage. All of it
  // must arrive.
  const uint64_t widest = 1073636966;  // 1023.9 MiB
  const std::string line = longest + ": scanning 1023.9 MiB of 1023.9 MiB (100%)";
  std::vector<Event> events = {{1000, Step::tick, widest}, {1001, Step::finish, 0}};
  ToolRun run = progress_of(events, -1, regular_file(widest), ErrorSink::terminal,
                            std::string(NAME_BUFFER_SIZE - 1, '\x1b').c_str());
  EXPECT_EQ(run.err, "\r" + line + "\r" + std::string(line.size(), ' ') + "\r");
}

// A device's size comes from a seek to its end; the reading position stays.
TEST(ProgressLine, AsksABlockDeviceForItsSizeAndLeavesItsPositionAlone) {
  TempDir dir;
  write_file(dir / "disk", std::vector<uint8_t>(3 << 20));
  int file = open((dir / "disk").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  ASSERT_EQ(lseek(file, 12345, SEEK_SET), 12345);
  FileIdentity device = file_of(FileKind::block_device, 0);
  std::vector<Event> events = {{1000, Step::tick, 1 << 20}};
  ToolRun run = progress_of(events, file, device);
  EXPECT_EQ(run.err, drawn("1.0 MiB of 3.0 MiB (33%)"));
  EXPECT_EQ(lseek(file, 0, SEEK_CUR), 12345);  // the child shared the position
  close(file);
}

TEST(ProgressLine, StaysAwayWithoutAKnownSizeOrRoomOnTheScreen) {
  const std::string text = "1.0 GiB of 2.0 GiB (50%)";
  const auto width =
      static_cast<unsigned short>(std::string("selvmend: scanning ").size() + text.size());
  struct Case {
    const char *name;
    FileKind kind;
    uint64_t size;
    unsigned short columns;
    bool shown;
  };
  for (const Case &c : {
           Case{"empty file", FileKind::regular, 0, 0, false},
           Case{"pipe", FileKind::pipe_or_socket, 0, 0, false},
           Case{"character device", FileKind::character_device, 2 * GIB, 0, false},
           Case{"block device that cannot seek", FileKind::block_device, 0, 0, false},
           Case{"screen as wide as the line", FileKind::regular, 2 * GIB, width, false},
           Case{"screen a column wider", FileKind::regular, 2 * GIB,
                static_cast<unsigned short>(width + 1), true},
       }) {
    FileIdentity input = file_of(c.kind, c.size);
    std::vector<Event> events = {{1000, Step::tick, GIB}, {2000, Step::tick, GIB}};
    ToolRun run = progress_of(events, -1, input, ErrorSink::terminal, "selvmend", c.columns);
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.err, c.shown ? drawn(text) + drawn(text) : "") << c.name;
  }
}

}  // namespace
