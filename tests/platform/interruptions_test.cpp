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
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

#ifdef __linux__
// Two new file systems of the same kind number their first files alike. A
// file at the marked name with the inode number of the file marked, but on
// another device, is another file, and stays.
TEST(Interruptions, LeaveAFileWithTheSameInodeNumberOnAnotherDevice) {
  TempDir dir;
  std::string here = dir / "here", name = here + "/out";
  ASSERT_TRUE(make_directory(here));
  ToolRun run = run_in_child([&] {
    // File systems of the child's own, gone with it.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("selvmend-test", here.c_str(), "tmpfs", 0, nullptr) != 0)
      return 90;
    int file = create_new_file(name.c_str());
    struct stat marked, found;
    if (file < 0 || fstat(file, &marked) != 0) return 97;
    pid_t child = fork();
    if (child == 0) {
      signal(SIGTERM, SIG_DFL);
      catch_interruptions();
      remove_on_interruption(name.c_str(), file);
      // Another file system over the directory, and a file at the name in it.
      if (mount("selvmend-test", here.c_str(), "tmpfs", 0, nullptr) != 0) _exit(90);
      int twin = create_new_file(name.c_str());
      if (twin < 0 || fstat(twin, &found) != 0) _exit(97);
      if (found.st_ino != marked.st_ino || found.st_dev == marked.st_dev) _exit(91);
      raise(SIGTERM);
      _exit(98);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return 95;
    if (!WIFSIGNALED(status)) return WIFEXITED(status) ? WEXITSTATUS(status) : 95;
    return name_exists(name) ? 0 : 1;
  });
  if (run.status == 90) GTEST_SKIP() << "no file systems of its own for the test";
  if (run.status == 91) GTEST_SKIP() << "the two file systems numbered their files apart";
  EXPECT_EQ(run.status, 0);
}
#endif

}  // namespace
