// SPDX-License-Identifier: MIT
// Runs the built tool, or one of its passes in a child process, and keeps
// what it printed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct ToolRun {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string err;  // standard error
  std::string out;  // standard output
};

// What the child's standard error is: a file, a pipe, or a terminal (a
// pseudo-terminal that passes every byte through unchanged and reports no
// width until the child sets one).
enum class ErrorSink { file, pipe, terminal };

// Runs the tool with `args` in directory `dir`, as `argv0`. `before_exec`
// runs in the child just before the tool starts (limits, signals).
ToolRun run_tool(const std::vector<std::string> &args, const std::string &dir,
                 const std::string &argv0 = "selvmend",
                 const std::function<void()> &before_exec = {}, ErrorSink sink = ErrorSink::file);

// Runs `body` in a forked child with its standard error captured; the child
// exits with what body returns, unless body ends the process itself.
ToolRun run_in_child(ErrorSink sink, const std::function<int()> &body);
inline ToolRun run_in_child(const std::function<int()> &body) {
  return run_in_child(ErrorSink::file, body);
}

// A fresh directory, removed with everything in it at the end of the test.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// Every regular file directly in `dir`, by name.
std::map<std::string, std::vector<uint8_t>> files_in(const std::string &dir);
