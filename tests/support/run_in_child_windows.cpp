// SPDX-License-Identifier: MIT
// A child without fork, on Windows: the body runs in a thread of its own,
// exit() ends only that thread, and what a child's end would undo is put
// back. Starting the test program again for each child would have it redo
// its test up to that point, in a new temporary directory each time.
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <io.h>
#include <stdexcept>
#include <vector>

#include "bit_channel.h"
#include "fatal_reports.h"
#include "formatted_write.h"
#include "platform/windows/windows_system.h"
#include "processor/processor_paths.h"
#include "progress_line.h"
#include "recovery/output_file.h"
#include "recovery/output_names.h"
#include "recovery/scan_workers.h"
#include "run_tool.h"
#include "test_seams.h"
#include "windows_capture.h"
#include "windows_console.h"

namespace {

// The thread a body runs on, while one does.
volatile DWORD child_thread = 0;

// The seams a body may set, which its end must set back as a child's end
// would leave the parent's untouched: every one test_seams.h lists.
struct Seams {
#define SEAM_VALUE(name) decltype(::name) name;
  TOOL_TEST_SEAMS(SEAM_VALUE)
  WINDOWS_TEST_SEAMS(SEAM_VALUE)
#undef SEAM_VALUE
};

Seams current_seams() {
  Seams seams;
#define SAVE_SEAM(name) seams.name = ::name;
  TOOL_TEST_SEAMS(SAVE_SEAM)
  WINDOWS_TEST_SEAMS(SAVE_SEAM)
#undef SAVE_SEAM
  return seams;
}

void restore(const Seams &seams) {
#define RESTORE_SEAM(name) ::name = seams.name;
  TOOL_TEST_SEAMS(RESTORE_SEAM)
  WINDOWS_TEST_SEAMS(RESTORE_SEAM)
#undef RESTORE_SEAM
  // A report that ended the body leaves its output's salvage armed, and a
  // body may end holding interruptions, or in the console's handler.
  set_work_before_exit(nullptr);
  forget_interruption();
  select_processor_path(ProcessorPath::fastest);
}

// Descriptors up to this one are looked at for files the body left open.
constexpr int HIGHEST_DESCRIPTOR = 256;

std::vector<bool> open_descriptors() {
  std::vector<bool> open(HIGHEST_DESCRIPTOR + 1);
  for (int file = 0; file <= HIGHEST_DESCRIPTOR; file++) open[file] = _get_osfhandle(file) != -1;
  return open;
}

// Standard descriptor `file` (0, 1 or 2) and its handle, as they were.
struct SavedStandard {
  int file;
  int copy;  // -1 when it was closed
  DWORD which;
};

const DWORD STANDARD_HANDLES[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

void set_standard(int file, int to) {
  if (_dup2(to, file) != 0) throw std::runtime_error("cannot redirect a standard descriptor");
  SetStdHandle(STANDARD_HANDLES[file], reinterpret_cast<HANDLE>(_get_osfhandle(file)));
}

void restore_standard(const SavedStandard &saved) {
  if (saved.copy >= 0) {
    set_standard(saved.file, saved.copy);
    _close(saved.copy);
  } else {
    _close(saved.file);
    SetStdHandle(saved.which, nullptr);
  }
}

// A descriptor for a capture handle; the handle stays the caller's.
int descriptor_of(HANDLE handle) {
  HANDLE copy;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    throw std::runtime_error("cannot copy a capture handle");
  int file = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY);
  if (file < 0) throw std::runtime_error("no descriptor for a capture handle");
  return file;
}

DWORD WINAPI run_body(void *given) {
  const auto &body = *static_cast<const std::function<int()> *>(given);
  int status = body();
  fflush(nullptr);
  return static_cast<DWORD>(status);
}

}  // namespace

// The test program is linked with --wrap=exit: the tool's exit() arrives
// here, and in a body's thread ends that thread as exit() would end a child.
extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status) {
  if (child_thread != 0 && GetCurrentThreadId() == child_thread) {
    fflush(nullptr);
    ExitThread(static_cast<DWORD>(status));
  }
  __real_exit(status);
}

ToolRun run_in_child(ErrorSink sink, const std::function<int()> &body) {
  ToolRun run;
  HANDLE screen = INVALID_HANDLE_VALUE;
  if (sink == ErrorSink::terminal && (screen = new_console_screen(0)) == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no console to be had for standard error";
    return run;
  }
  fflush(nullptr);
  std::error_code error;
  std::filesystem::path directory = std::filesystem::current_path(error);
  const Seams seams = current_seams();

  HANDLE out = new_capture_file(false), err = screen;
  PipeCapture pipe;
  if (sink == ErrorSink::file) err = new_capture_file(false);
  if (sink == ErrorSink::pipe) {
    start_pipe_capture(&pipe, false);
    err = pipe.writer;
  }
  int out_file = descriptor_of(out);
  int err_file = descriptor_of(err);
  if (sink == ErrorSink::pipe) CloseHandle(pipe.writer);

  SavedStandard saved[3];
  for (int file = 0; file <= 2; file++) saved[file] = {file, _dup(file), STANDARD_HANDLES[file]};
  set_standard(1, out_file);
  set_standard(2, err_file);
  // The C library gives standard error a buffer at its first write to a
  // file or a pipe, and keeps it: a body after one such would hold a
  // status line back from a console. Unbuffered, as a console's starts.
  setvbuf(stderr, nullptr, _IONBF, 0);
  _close(out_file);
  _close(err_file);
  const std::vector<bool> open_before = open_descriptors();

  HANDLE thread =
      CreateThread(nullptr, 64 << 20, run_body, const_cast<std::function<int()> *>(&body),
                   CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) throw std::runtime_error("cannot start a thread for the child");
  child_thread = GetThreadId(thread);
  ResumeThread(thread);
  WaitForSingleObject(thread, INFINITE);
  child_thread = 0;
  DWORD status = 0;
  GetExitCodeThread(thread, &status);
  CloseHandle(thread);
  run.status = static_cast<int>(status);

  // What the body opened and left open, its outputs and input included,
  // closes as a child's end would close it.
  fflush(nullptr);
  const std::vector<bool> open_after = open_descriptors();
  for (int file = 3; file <= HIGHEST_DESCRIPTOR; file++)
    if (open_after[file] && !open_before[file]) _close(file);
  for (const SavedStandard &standard : saved) restore_standard(standard);
  restore(seams);
  std::filesystem::current_path(directory, error);

  if (sink == ErrorSink::file) run.err = read_capture(err);
  if (sink == ErrorSink::pipe) run.err = finish_pipe_capture(&pipe);
  if (sink == ErrorSink::terminal) {
    for (const std::string &row : console_rows(screen)) run.err += row + "\n";
    CloseHandle(screen);
  }
  run.out = read_capture(out);
  return run;
}
