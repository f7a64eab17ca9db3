// SPDX-License-Identifier: MIT
// What an interruption removes at the system layer: the file marked last,
// unless it was kept, and nothing else.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#ifdef _WIN32
#include "platform/windows/windows_system.h"
#else
#include <csignal>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "run_tool.h"
#include "test_files.h"

namespace {

// A new file at `name` holding a few bytes, marked for removal.
bool make_marked(const char *name) {
  int file = create_new_file(name);
  if (file < 0 || write_file(file, "part", 4) != 4) return false;
  remove_on_interruption(name, file);
  return true;
}

[[noreturn]] void interrupt() {
#ifdef _WIN32
  // The handler ends the child's thread, as it would end the process.
  end_interrupted_process = [](UINT status) { exit(static_cast<int>(status)); };
  on_console_event(CTRL_C_EVENT);
  exit(98);
#else
  raise(SIGTERM);
  exit(98);
#endif
}

TEST(Interruptions, RemoveTheFileMarkedLastUnlessItWasKept) {
  struct Case {
    const char *what;
    bool second_marked;  // "second" made and marked after "first"
    bool kept;  // the last one marked kept again
    bool first_stays, second_stays;
  };
  for (const Case &c : {
           Case{"one file marked", false, false, false, false},
           Case{"one file marked, then kept", false, true, true, false},
           Case{"a second marked after the first", true, false, true, false},
           Case{"a second marked, then kept", true, true, true, true},
       }) {
    TempDir dir;
    ToolRun run = run_in_child([&] {
      if (!enter_directory(dir.path)) return 99;
#ifndef _WIN32
      signal(SIGTERM, SIG_DFL);
#endif
      catch_interruptions();
      if (!make_marked("first") || (c.second_marked && !make_marked("second"))) return 97;
      if (c.kept) keep_on_interruption();
      interrupt();
    });
#ifdef _WIN32
    EXPECT_EQ(run.status, static_cast<int>(STATUS_CONTROL_C_EXIT)) << c.what;
#else
    EXPECT_EQ(run.killed_by, SIGTERM) << c.what;
#endif
    EXPECT_EQ(name_exists(dir / "first"), c.first_stays) << c.what;
    EXPECT_EQ(name_exists(dir / "second"), c.second_stays) << c.what;
  }
}

#ifndef _WIN32
// Two interruptions at once: the handler takes the first alone, and the
// second waits for good. One wipe, and the end the first signal gives.
TEST(Interruptions, HandleTheFirstOfTwoSignalsInARowAlone) {
  ToolRun run = run_in_child([] {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    catch_interruptions();
    wipe_on_interruption("<wipe>", 6);
    hold_interruptions();
    raise(SIGINT);
    kill(getpid(), SIGTERM);
    release_interruptions();
    return 98;
  });
  EXPECT_EQ(run.killed_by, SIGINT);
  EXPECT_EQ(run.err, "<wipe>");
}
#endif

}  // namespace
