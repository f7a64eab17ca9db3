// SPDX-License-Identifier: MIT
// Runs the built tool, or one of its passes in a child of the test, and
// keeps what it printed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "test_files.h"

struct ToolRun {
  int status = -1;  // the exit status, or on POSIX 128 + the signal that ended it
  int killed_by = 0;  // on POSIX that signal; 0 when the process exited
  std::string err;  // standard error
  std::string out;  // standard output
};

// What the child's standard error is: a file, a pipe, or a terminal. On
// POSIX that is a pseudo-terminal that passes every byte through unchanged
// and reports no width until the child sets one. On Windows it is a screen
// of a console 120 columns wide, which keeps what it shows rather than the
// bytes: `err` is then its rows at the end, each ended by a line feed.
enum class ErrorSink { file, pipe, terminal };

// Runs the tool with `args` in directory `dir`, as `argv0`. `before_exec`
// runs in the child just before the tool starts (limits, signals); POSIX
// alone has that moment, so a Windows test that gives one fails. On
// Windows the words go to the tool as one command line, quoted as its
// parser reads them back; argv0 is its first word.
ToolRun run_tool(const std::vector<std::string> &args, const std::string &dir,
                 const std::string &argv0 = "selvmend",
                 const std::function<void()> &before_exec = {}, ErrorSink sink = ErrorSink::file);

#ifndef _WIN32
// As run_tool, with standard error to a file, and `meanwhile` run in the
// test while the tool runs, given its process id.
ToolRun run_tool_meanwhile(const std::vector<std::string> &args, const std::string &dir,
                           const std::function<void(int pid)> &meanwhile);
#endif

// Runs `body` as a child with its standard output and error captured; the
// child exits with what body returns, unless body ends the process itself.
// On POSIX the child is forked. Windows has no fork: body runs in a thread
// of this process, whose exit() ends that thread alone, and what a child's
// end would undo is put back afterwards: the standard descriptors, the
// working directory, the files body left open and the tool's test seams.
ToolRun run_in_child(ErrorSink sink, const std::function<int()> &body);
inline ToolRun run_in_child(const std::function<int()> &body) {
  return run_in_child(ErrorSink::file, body);
}

// Sets the variable `name` of this process's environment, which children
// inherit, to `value`; removes it for nullptr.
void set_environment(const char *name, const char *value);

// SELVMEND_THREADS for the runs started in one scope.
struct ScanThreads {
  explicit ScanThreads(int workers) {
    set_environment("SELVMEND_THREADS", std::to_string(workers).c_str());
  }
  ~ScanThreads() { set_environment("SELVMEND_THREADS", nullptr); }
  ScanThreads(const ScanThreads &) = delete;
  ScanThreads &operator=(const ScanThreads &) = delete;
};
