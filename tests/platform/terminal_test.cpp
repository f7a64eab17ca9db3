// SPDX-License-Identifier: MIT
// Standard error's terminal, and the system's monotonic clock itself, which
// the status line's tests replace.
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "progress_line.h"
#include "run_context.h"
#include "run_tool.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

int64_t ms_between(steady_clock::time_point from, steady_clock::time_point to) {
  return std::chrono::duration_cast<milliseconds>(to - from).count();
}

// Read every millisecond or so for over a second, so that a second's end,
// where a clock that mixes its units jumps back, falls inside; and measured
// against the C++ library's steady clock. The margin is the coarsest step
// a system clock takes (some 16 ms on Windows), doubled: this is about the
// clock's units and direction, not its precision.
TEST(MonotonicClock, NeverGoesBackAndAdvancesByTheTimeThatPassed) {
  constexpr int64_t RUN_MS = 1200, MARGIN_MS = 40;
  steady_clock::time_point before = steady_clock::now();
  int64_t first = 0;
  ASSERT_TRUE(monotonic_milliseconds(&first));
  steady_clock::time_point started = steady_clock::now();
  int64_t last = first, reads = 1;
  steady_clock::time_point ended;
  do {
    std::this_thread::sleep_for(milliseconds(1));
    ended = steady_clock::now();
    int64_t now = 0;
    ASSERT_TRUE(monotonic_milliseconds(&now));
    ASSERT_GE(now, last) << "went back after " << reads << " reads";
    last = now;
    reads++;
  } while (ms_between(started, ended) < RUN_MS);
  steady_clock::time_point after = steady_clock::now();
  // No less than the time measured between the first and the last read, and
  // no more than the time measured around them.
  EXPECT_GE(last - first, ms_between(started, ended) - MARGIN_MS);
  EXPECT_LE(last - first, ms_between(before, after) + MARGIN_MS);
}

// Character devices that are not terminals: the null device, and on
// Windows a serial port, which a machine may lack.
struct Device {
  const char *name;
  bool always_there;
};
#ifdef _WIN32
const Device OTHER_DEVICES[] = {{"NUL", true}, {"COM1", false}};
#else
const Device OTHER_DEVICES[] = {{"/dev/null", true}};
#endif

// Standard error goes to `device` from here on; false when it cannot be opened.
bool error_to_device(const char *device) {
#ifdef _WIN32
  HANDLE handle = CreateFileA(device, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (file < 0) return false;
  bool moved = _dup2(file, 2) == 0;
  _close(file);
  return moved && SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
#else
  int file = open(device, O_WRONLY | O_NOCTTY);
  if (file < 0) return false;
  bool moved = dup2(file, 2) == 2;
  close(file);
  return moved;
#endif
}

// Only a terminal (on Windows, a console) gets the status line: not a
// file, a pipe, or a character device of another kind.
TEST(Terminal, IsATerminalOnlyOnATerminal) {
  for (ErrorSink sink : {ErrorSink::file, ErrorSink::pipe, ErrorSink::terminal}) {
    ToolRun run = run_in_child(sink, [] { return standard_error_is_terminal() ? 1 : 0; });
    EXPECT_EQ(run.status, sink == ErrorSink::terminal ? 1 : 0) << static_cast<int>(sink);
  }
  for (const Device &device : OTHER_DEVICES) {
    ToolRun run = run_in_child([&] {
      if (!error_to_device(device.name)) return 2;
      return standard_error_is_terminal() || standard_error_columns() != 0 ? 1 : 0;
    });
    if (run.status == 2 && !device.always_there) {
      std::printf("note: %s cannot be opened here\n", device.name);
      continue;
    }
    EXPECT_EQ(run.status, 0) << device.name;
  }
}

#ifdef _WIN32
// The test console's screen on standard error, `columns` wide.
bool set_console_width(int columns) {
  HANDLE screen = GetStdHandle(STD_ERROR_HANDLE);
  // The window first, which may be no wider than the buffer.
  SMALL_RECT window = {0, 0, static_cast<SHORT>(columns - 1), 24};
  return SetConsoleWindowInfo(screen, TRUE, &window) &&
         SetConsoleScreenBufferSize(screen, {static_cast<SHORT>(columns), 2000});
}

int64_t fixed_clock_ms;
bool fixed_clock(int64_t *now) {
  *now = fixed_clock_ms;
  return true;
}

// A console is as wide as its buffer. The status line, which would wrap on
// a console exactly as wide as itself (Windows moves the cursor on at the
// last column), shows whole on one a column wider alone, and on that one
// without its rate and time left.
TEST(Terminal, AConsoleIsAsWideAsItsBufferAndTheStatusLineFitsInsideIt) {
  for (int columns : {40, 80, 120}) {
    ToolRun run = run_in_child(ErrorSink::terminal, [&] {
      if (!set_console_width(columns)) return -1;
      return standard_error_columns();
    });
    EXPECT_EQ(run.status, columns);
  }
  const std::string short_line = "selvmend: scanning 1.0 GiB of 2.0 GiB (50%)";
  const std::string line = short_line + ", 1.1 GB/s, 1 s left";
  for (size_t columns : {line.size(), line.size() + 1}) {
    ToolRun run = run_in_child(ErrorSink::terminal, [&] {
      if (!set_console_width(static_cast<int>(columns))) return 99;
      snprintf(program_name, NAME_BUFFER_SIZE, "selvmend");
      progress_clock = fixed_clock;
      fixed_clock_ms = 0;
      FileIdentity input{};
      input.kind = FileKind::regular;
      input.size = uint64_t{2} << 30;
      start_progress_line(-1, input);
      fixed_clock_ms = 1000;
      tick_progress_line(uint64_t{1} << 30);
      return 0;
    });
    EXPECT_EQ(run.status, 0) << columns;
    EXPECT_EQ(run.err, (columns > line.size() ? line : short_line) + "\n") << columns << " columns";
  }
}
#endif

}  // namespace
