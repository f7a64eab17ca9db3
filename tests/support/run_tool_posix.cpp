// SPDX-License-Identifier: MIT
// Running the tool or one of its passes in a forked child.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "run_tool.h"
#include "stream_builder.h"

namespace {

std::string slurp_and_remove(const std::string &path) {
  std::vector<uint8_t> bytes = read_file(path);
  unlink(path.c_str());
  return std::string(bytes.begin(), bytes.end());
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string capture_name(const char *what) {
  char name[] = "/tmp/selvmend-capture-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error(std::string("cannot make a file for ") + what);
  close(fd);
  return name;
}

// The two ends of a pipe or of a pseudo-terminal: the parent reads `reader`,
// the child writes `writer`.
struct Channel {
  int reader = -1, writer = -1;
};

Channel open_sink_channel(ErrorSink sink) {
  Channel channel;
  if (sink == ErrorSink::pipe) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
    channel.reader = ends[0];
    channel.writer = ends[1];
    return channel;
  }
  channel.reader = posix_openpt(O_RDWR | O_NOCTTY);
  if (channel.reader < 0 || grantpt(channel.reader) != 0 || unlockpt(channel.reader) != 0)
    throw std::runtime_error("no pseudo-terminal");
  channel.writer = open(ptsname(channel.reader), O_RDWR | O_NOCTTY);
  struct termios modes;
  if (channel.writer < 0 || tcgetattr(channel.writer, &modes) != 0)
    throw std::runtime_error("cannot open the pseudo-terminal's other side");
  // Bytes as written: no line ends turned into carriage return and line feed.
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (tcsetattr(channel.writer, TCSANOW, &modes) != 0)
    throw std::runtime_error("cannot set the pseudo-terminal's modes");
  return channel;
}

// Everything until the writing side is closed by all (EIO on a terminal).
std::string read_to_end(int file) {
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(file, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(file);
  return text;
}

// Forks; the child sends its standard error to `sink` and its standard
// output to a file, then runs `child`; the parent runs `meanwhile`, if any.
ToolRun run_forked(ErrorSink sink, const std::function<void()> &child,
                   const std::function<void(int pid)> &meanwhile = {}) {
  std::string out_path = capture_name("stdout");
  std::string err_path = sink == ErrorSink::file ? capture_name("stderr") : "";
  Channel channel = sink == ErrorSink::file ? Channel{} : open_sink_channel(sink);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int err = sink == ErrorSink::file ? open(err_path.c_str(), O_WRONLY | O_TRUNC) : channel.writer;
    int out = open(out_path.c_str(), O_WRONLY | O_TRUNC);
    if (err < 0 || out < 0 || dup2(err, 2) < 0 || dup2(out, 1) < 0) _exit(125);
    close(err);
    close(out);
    if (channel.reader >= 0) close(channel.reader);
    child();
    _exit(126);
  }
  ToolRun run;
  if (meanwhile) meanwhile(static_cast<int>(pid));
  if (sink != ErrorSink::file) {
    close(channel.writer);
    run.err = read_to_end(channel.reader);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  run.status = decode_status(status);
  if (WIFSIGNALED(status)) run.killed_by = WTERMSIG(status);
  if (sink == ErrorSink::file) run.err = slurp_and_remove(err_path);
  run.out = slurp_and_remove(out_path);
  return run;
}

// A cross build runs the tool through the emulator its toolchain names,
// which takes the tool's argv[0] as an option.
#ifndef SELVMEND_EMULATOR
#define SELVMEND_EMULATOR
#define SELVMEND_EMULATOR_ARGV0_OPTION ""
#endif
const char *const emulator[] = {SELVMEND_EMULATOR nullptr};

bool emulated() { return emulator[0] != nullptr; }

// The command line up to the tool's own arguments.
std::vector<char *> tool_command(const std::string &argv0) {
  std::vector<char *> argv;
  if (emulated()) {
    for (const char *const *word = emulator; *word != nullptr; ++word)
      argv.push_back(const_cast<char *>(*word));
    argv.push_back(const_cast<char *>(SELVMEND_EMULATOR_ARGV0_OPTION));
    argv.push_back(const_cast<char *>(argv0.c_str()));
    argv.push_back(const_cast<char *>(SELVMEND_BINARY));
  } else {
    argv.push_back(const_cast<char *>(argv0.c_str()));
  }
  return argv;
}

// Starts the tool in the child: never returns.
void exec_tool(const std::vector<std::string> &args, const std::string &dir,
               const std::string &argv0, const std::function<void()> &before_exec) {
  if (chdir(dir.c_str()) != 0) _exit(124);
  if (before_exec) before_exec();
  std::vector<char *> argv = tool_command(argv0);
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  if (emulated())
    execvp(argv[0], argv.data());
  else
    execv(SELVMEND_BINARY, argv.data());
  _exit(127);
}

}  // namespace

ToolRun run_tool(const std::vector<std::string> &args, const std::string &dir,
                 const std::string &argv0, const std::function<void()> &before_exec,
                 ErrorSink sink) {
  return run_forked(sink, [&] { exec_tool(args, dir, argv0, before_exec); });
}

ToolRun run_tool_meanwhile(const std::vector<std::string> &args, const std::string &dir,
                           const std::function<void(int pid)> &meanwhile) {
  return run_forked(
      ErrorSink::file, [&] { exec_tool(args, dir, "selvmend", {}); }, meanwhile);
}

ToolRun run_in_child(ErrorSink sink, const std::function<int()> &body) {
  return run_forked(sink, [&] {
    int status = body();
    fflush(nullptr);
    _exit(status);
  });
}

void set_environment(const char *name, const char *value) {
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
}
