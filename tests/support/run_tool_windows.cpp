// SPDX-License-Identifier: MIT
// Starting the built tool on Windows: one command line, its standard handles
// redirected, in the directory of the test's choice.
#include <cstdlib>
#include <gtest/gtest.h>
#include <stdexcept>

#include "run_tool.h"
#include "windows_capture.h"
#include "windows_console.h"

namespace {

// Longer than any run the tests start takes, even the large input's under
// wine on a slow machine: a tool that hangs (reading a pipe, say) fails its
// test rather than waiting for ctest's timeout.
constexpr DWORD LONGEST_RUN_MS = 120000;

// The program's name as the first word: the parsers take everything up to
// the first blank, or between a leading quote and the next, as it is; a
// quote inside it cannot be given.
void append_program_name(std::wstring &line, const std::wstring &name) {
  if (name.find(L'"') != std::wstring::npos)
    throw std::runtime_error("a program name with a quote in it cannot be passed on Windows");
  if (!name.empty() && name.find_first_of(L" \t") == std::wstring::npos)
    line += name;
  else
    line += L'"' + name + L'"';
}

// An argument, quoted by the rules the C runtime and CommandLineToArgvW
// read back: backslashes are plain except before a quote, where each is
// doubled and the quote escaped.
void append_argument(std::wstring &line, const std::wstring &word) {
  line += L' ';
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += word;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      backslashes++;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

HANDLE null_device_for_reading() {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE device = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open NUL");
  return device;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string> &args, const std::string &dir,
                 const std::string &argv0, const std::function<void()> &before_exec,
                 ErrorSink sink) {
  ToolRun run;
  if (before_exec) {
    ADD_FAILURE() << "a step before the tool starts is POSIX's alone";
    return run;
  }
  HANDLE err = INVALID_HANDLE_VALUE;
  if (sink == ErrorSink::terminal && (err = new_console_screen(0)) == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no console to be had for standard error";
    return run;
  }
  std::wstring line;
  append_program_name(line, wide(argv0));
  for (const std::string &arg : args) append_argument(line, wide(arg));

  HANDLE input = null_device_for_reading();
  HANDLE out = new_capture_file(true);
  PipeCapture pipe;
  if (sink == ErrorSink::file) err = new_capture_file(true);
  if (sink == ErrorSink::pipe) {
    start_pipe_capture(&pipe, true);
    err = pipe.writer;
  }

  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = input;
  start.hStdOutput = out;
  start.hStdError = err;
  PROCESS_INFORMATION process = {};
  std::wstring program = wide(SELVMEND_BINARY), folder = wide(dir);
  BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                folder.c_str(), &start, &process);
  DWORD error = GetLastError();
  CloseHandle(input);
  if (sink == ErrorSink::pipe) CloseHandle(pipe.writer);
  if (started) {
    CloseHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, LONGEST_RUN_MS) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the tool did not end within " << LONGEST_RUN_MS / 1000 << " s";
      TerminateProcess(process.hProcess, 125);
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    if (sink == ErrorSink::pipe) run.err = finish_pipe_capture(&pipe);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    run.status = static_cast<int>(code);
  } else {
    if (sink == ErrorSink::pipe) finish_pipe_capture(&pipe);
    ADD_FAILURE() << "CreateProcessW failed with error " << error << " for " << SELVMEND_BINARY
                  << " in " << dir;
  }
  if (sink == ErrorSink::file) run.err = read_capture(err);
  if (sink == ErrorSink::terminal) {
    for (const std::string &row : console_rows(err)) run.err += row + "\n";
    CloseHandle(err);
  }
  run.out = read_capture(out);
  return run;
}

// An empty value removes the variable.
void set_environment(const char *name, const char *value) {
  _putenv_s(name, value != nullptr ? value : "");
}
