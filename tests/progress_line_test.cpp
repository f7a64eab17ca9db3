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

#include "expected_text.h"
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
    signal(SIGTERM, SIG_DFL);
    catch_interruptions();
    clock_ms = 0;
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
  // The rate since the start: the first redraw is one second in.
  const std::string long_text = "1023.9 MiB of 4.0 GiB (24%), 1.1 GB/s, 4 s left",
                    text = "1.2 GiB of 4.0 GiB (30%), 1.0 GB/s, 3 s left",
                    half = "2.0 GiB of 4.0 GiB (50%), 1.4 GB/s, 2 s left";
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

// The first redraw, one second in, shows as its rate the bytes done.
TEST(ProgressLine, SizesInBinaryUnitsToOneDecimalAndPercentRoundedDown) {
  struct Case {
    uint64_t total, done;
    const char *text;
  };
  for (const Case &c : {
           Case{4 * GIB, 1288490189, "1.2 GiB of 4.0 GiB (30%), 1.3 GB/s, 3 s left"},
           Case{1000, 0, "0.0 B of 1000.0 B (0%), 0 B/s"},
           Case{1588, 1587, "1.5 KiB of 1.6 KiB (99%), 1.6 kB/s, 1 s left"},
           Case{(1 << 20) - 1, (1 << 20) - 2, "1.0 MiB of 1.0 MiB (99%), 1.0 MB/s, 1 s left"},
           Case{8 * GIB, 8 * GIB, "8.0 GiB of 8.0 GiB (100%), 8.6 GB/s"},
           Case{4 * GIB, 5 * GIB, "5.0 GiB of 4.0 GiB (100%), 5.4 GB/s"},  // the input grew
           Case{INT64_MAX, uint64_t{1} << 62, "4.0 EiB of 8.0 EiB (50%), 4.6 EB/s, 1 s left"},
       }) {
    std::vector<Event> events = {{1000, Step::tick, c.done}, {1001, Step::finish, 0}};
    ToolRun run = progress_of(events, -1, regular_file(c.total));
    EXPECT_EQ(run.err, drawn(c.text) + wiped(c.text)) << c.text;
  }
  std::vector<Event> events = {{1000, Step::tick, GIB}};
  EXPECT_EQ(
      progress_of(events, -1, regular_file(2 * GIB), ErrorSink::terminal, "./bin/selvmend").err,
      "\r./bin/selvmend: scanning 1.0 GiB of 2.0 GiB (50%), 1.1 GB/s, 1 s left");
}

// The drawn lines of a run's output, in order, without their leading "\r"
// and trailing blanks; the wipes (blanks alone) left out.
std::vector<std::string> lines_drawn(const std::string &err) {
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = err.find('\r', at)) != std::string::npos) {
    size_t next = err.find('\r', at + 1);
    std::string line = err.substr(at + 1, next == std::string::npos ? next : next - at - 1);
    line.erase(line.find_last_not_of(' ') + 1);
    if (!line.empty()) lines.push_back(line);
    at = next == std::string::npos ? err.size() : next;
  }
  return lines;
}

// Interrupted, the run wipes the line as wide as it ever was since the last
// wipe, though the last one drawn was narrower, and not only as wide as the
// first one: here 9% becomes 11%, then 100 MB/s becomes 0 B/s.
TEST(ProgressLine, AnInterruptionWipesTheLineAsWideAsItGrew) {
  const std::vector<Event> events = {{1000, Step::tick, 95000000},
                                     {1250, Step::tick, 110000000},
                                     {7000, Step::tick, 110000000},
                                     {7001, Step::interrupt, 0}};
  ToolRun run = progress_of(events, -1, regular_file(1000000000));
  EXPECT_EQ(run.killed_by, SIGTERM);
  std::vector<std::string> lines = lines_drawn(run.err);
  ASSERT_EQ(lines.size(), 3u) << run.err;
  ASSERT_LT(lines[0].size(), lines[1].size());
  ASSERT_GT(lines[1].size(), lines[2].size());
  EXPECT_TRUE(EndsWith(run.err, "\r" + std::string(lines[1].size(), ' ') + "\r"));
}

// Rates in decimal units, whole from 10 on, rounded to the nearest; the time
// left rounded up, to the second, the minute, or hours and minutes.
TEST(ProgressLine, ShowsTheRateInDecimalUnitsAndTheTimeLeftRoundedUp) {
  struct Case {
    uint64_t per_second;  // the bytes done at the first redraw, one second in
    uint64_t seconds_left;  // at that rate
    const char *ending;
  };
  for (const Case &c : {
           Case{999, 59, ", 999 B/s, 59 s left"},
           Case{1000, 60, ", 1.0 kB/s, 1 min left"},
           Case{9949, 61, ", 9.9 kB/s, 2 min left"},
           Case{9950, 3599, ", 10 kB/s, 1 h 0 min left"},
           Case{999499, 3600, ", 999 kB/s, 1 h 0 min left"},
           Case{999500, 3781, ", 1.0 MB/s, 1 h 4 min left"},
           Case{310000000, 2, ", 310 MB/s, 2 s left"},
           Case{2500000000, 1000 * 3600, ", 2.5 GB/s, 1000 h 0 min left"},
       }) {
    std::vector<Event> events = {{1000, Step::tick, c.per_second}};
    uint64_t total = c.per_second * (1 + c.seconds_left);
    ToolRun run = progress_of(events, -1, regular_file(total));
    std::vector<std::string> lines = lines_drawn(run.err);
    ASSERT_EQ(lines.size(), 1u) << c.ending;
    EXPECT_TRUE(EndsWith(lines[0], c.ending)) << c.per_second;
  }
  // A part of a second left is a second.
  std::vector<Event> events = {{1000, Step::tick, 1000}};
  ToolRun run = progress_of(events, -1, regular_file(1001));
  EXPECT_TRUE(EndsWith(run.err, ", 1.0 kB/s, 1 s left"));
}

// The rate follows the last five seconds of redraws, and a scan that stalled
// since the last one shows the stall; however wide the line grew meanwhile,
// the wipe covers it.
TEST(ProgressLine, SmoothsTheRateOverTheLastFiveSeconds) {
  constexpr uint64_t MB = 1000000;
  // 100 MB a second for four seconds, then 200 MB a second; a redraw each
  // second, then ten seconds without a byte.
  std::vector<Event> events;
  for (int64_t second = 1; second <= 10; second++) {
    uint64_t done =
        second <= 4 ? 100 * MB * uint64_t(second) : 400 * MB + 200 * MB * uint64_t(second - 4);
    events.push_back({1000 * second, Step::tick, done});
  }
  events.push_back({20000, Step::tick, 1600 * MB});
  events.push_back({20001, Step::finish, 0});
  ToolRun run = progress_of(events, -1, regular_file(100 * GIB));
  std::vector<std::string> rates;
  size_t widest = 0;
  for (const std::string &line : lines_drawn(run.err)) {
    size_t from = line.find("), ") + 3;
    rates.push_back(line.substr(from, line.find(',', from) - from));
    widest = std::max(widest, line.size());
  }
  const std::vector<std::string> expected = {
      "100 MB/s", "100 MB/s", "100 MB/s", "100 MB/s",
      "120 MB/s",  // 600 MB since the start, five seconds before
      "140 MB/s", "160 MB/s", "180 MB/s", "200 MB/s", "200 MB/s",
      "0 B/s",  // the stall: no redraw in the last five seconds
  };
  EXPECT_EQ(rates, expected);
  EXPECT_TRUE(EndsWith(run.err, "\r" + std::string(widest, ' ') + "\r"));
  // The stalled line has no time left.
  EXPECT_TRUE(EndsWith(lines_drawn(run.err).back(), "(1%), 0 B/s"));
}

// The line shows the program name as every message does, and is measured,
// wiped and kept to the screen's width by that form.
TEST(ProgressLine, ShowsTheProgramNameWithItsControlBytesEscaped) {
  const std::string text = ": scanning 1.0 GiB of 2.0 GiB (50%), 1.1 GB/s, 1 s left";
  const std::string short_text = ": scanning 1.0 GiB of 2.0 GiB (50%)";
  const std::string program = "sel\x1b[2K\rvmend\x7f", shown = "sel\\033[2K\\015vmend\\177";
  // A screen a column wider than the line with `shown`.
  const auto fits = static_cast<unsigned short>((shown + text).size() + 1);
  std::string longest;
  for (int i = 0; i < NAME_BUFFER_SIZE - 1; i++) longest += "\\033";
  struct Case {
    std::string program, shown;
    unsigned short columns;  // 0: the screen tells no width
    const std::string &text;
  };
  for (const Case &c : {
           Case{program, shown, 0, text},
           Case{program, shown, fits, text},
           // One byte more, four columns more: too wide for that screen,
           // which holds the line without the rate and the time left.
           Case{program + "\t", shown + "\\011", fits, short_text},
       }) {
    std::string line = c.shown + c.text;
    std::vector<Event> events = {{1000, Step::tick, GIB}, {1001, Step::finish, 0}};
    ToolRun run = progress_of(events, -1, regular_file(2 * GIB), ErrorSink::terminal,
                              c.program.c_str(), c.columns);
    EXPECT_EQ(run.status, 0) << c.shown;
    EXPECT_EQ(run.err, "\r" + line + "\r" + std::string(line.size(), ' ') + "\r") << c.shown;
  }
  // The longest line there can be: the longest program name the run keeps,
  // every byte escaped, and figures as wide as they come. All of it must
  // arrive.
  const uint64_t widest = 1073636966;  // 1023.9 MiB
  const std::string line =
      longest + ": scanning 1023.9 MiB of 1023.9 TiB (0%), 215 MB/s, 1456 h 22 min left";
  std::vector<Event> events = {{5000, Step::tick, widest}, {5001, Step::finish, 0}};
  ToolRun run = progress_of(events, -1, regular_file(widest << 20), ErrorSink::terminal,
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
  EXPECT_EQ(run.err, drawn("1.0 MiB of 3.0 MiB (33%), 1.0 MB/s, 2 s left"));
  EXPECT_EQ(lseek(file, 0, SEEK_CUR), 12345);  // the child shared the position
  close(file);
}

TEST(ProgressLine, StaysAwayWithoutAKnownSizeOrRoomOnTheScreen) {
  const std::string text = "1.0 GiB of 2.0 GiB (50%)", rate = ", 1.1 GB/s, 1 s left";
  const auto width =
      static_cast<unsigned short>(std::string("selvmend: scanning ").size() + text.size());
  const auto whole_width = static_cast<unsigned short>(width + rate.size());
  struct Case {
    const char *name;
    FileKind kind;
    uint64_t size;
    unsigned short columns;
    const char *shown;  // the figures drawn at each of two redraws; null for none
  };
  for (const Case &c : {
           Case{"empty file", FileKind::regular, 0, 0, nullptr},
           Case{"pipe", FileKind::pipe_or_socket, 0, 0, nullptr},
           Case{"character device", FileKind::character_device, 2 * GIB, 0, nullptr},
           Case{"block device that cannot seek", FileKind::block_device, 0, 0, nullptr},
           Case{"screen as wide as the line without its rate", FileKind::regular, 2 * GIB, width,
                nullptr},
           Case{"screen a column wider: the line without its rate", FileKind::regular, 2 * GIB,
                static_cast<unsigned short>(width + 1), ""},
           Case{"screen as wide as the whole line", FileKind::regular, 2 * GIB, whole_width, ""},
           Case{"screen a column wider than the whole line", FileKind::regular, 2 * GIB,
                static_cast<unsigned short>(whole_width + 1), ", 1.1 GB/s, 1 s left"},
       }) {
    FileIdentity input = file_of(c.kind, c.size);
    std::vector<Event> events = {{1000, Step::tick, GIB}, {2000, Step::tick, GIB + 1}};
    ToolRun run = progress_of(events, -1, input, ErrorSink::terminal, "selvmend", c.columns);
    EXPECT_EQ(run.status, 0) << c.name;
    // The second redraw: the same bytes a second as the first.
    std::string second = std::string(c.shown == nullptr ? "" : c.shown);
    if (second == rate) second = ", 537 MB/s, 2 s left";
    EXPECT_EQ(run.err, c.shown == nullptr ? "" : drawn(text + c.shown) + drawn(text + second))
        << c.name;
  }
}

}  // namespace
