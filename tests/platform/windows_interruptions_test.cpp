// SPDX-License-Identifier: MIT
// The console's control handler on Windows: what standard error holds is
// written out, a writer blocked on it never keeps the process alive, and
// holding interruptions holds the handler's lock.
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <string>
#include <vector>

#include "platform/windows/windows_system.h"
#include "run_tool.h"

namespace {

// The end of the process as TerminateProcess makes it, in a child's
// thread: what the C library still holds for standard error is lost.
void end_losing_what_is_buffered(UINT status) {
  int null_device = _open("NUL", _O_WRONLY | _O_BINARY);
  if (null_device >= 0) {
    _dup2(null_device, 2);
    _close(null_device);
  }
  ExitThread(status);
}

// Written to a file, standard error is buffered: the handler writes out
// what the run said so far before the process ends.
TEST(WindowsInterruptions, WriteOutWhatStandardErrorHolds) {
  ToolRun run = run_in_child(ErrorSink::file, [] {
    setvbuf(stderr, nullptr, _IOFBF, 4096);
    fputs("said so far\n", stderr);
    // However long the flush takes here, it is waited for.
    standard_error_wait_ms = INFINITE;
    end_interrupted_process = end_losing_what_is_buffered;
    on_console_event(CTRL_C_EVENT);
    return 98;
  });
  setvbuf(stderr, nullptr, _IONBF, 0);
  EXPECT_EQ(run.status, static_cast<int>(STATUS_CONTROL_C_EXIT));
  EXPECT_EQ(run.err, "said so far\n");
}

HANDLE handler_ended;
UINT ended_with;

void end_and_say_so(UINT status) {
  ended_with = status;
  SetEvent(handler_ended);
  ExitThread(status);
}

DWORD WINAPI call_handler(void * /*unused*/) {
  on_console_event(CTRL_C_EVENT);
  return 0;
}

std::vector<char> to_write(1 << 20, 'x');
DWORD WINAPI write_much_to_standard_error(void * /*unused*/) {
  fwrite(to_write.data(), 1, to_write.size(), stderr);
  return 0;
}

// Standard error is a pipe nobody reads, and the tool's thread waits in a
// write to it, holding the C library's lock on it: the handler ends the
// process all the same, within its bound.
TEST(WindowsInterruptions, EndTheProcessWhileAWriteWaitsOnAFullPipe) {
  HANDLE reader, writer;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 4096));
  // Unbuffered, so that nothing is left to write once the test is over.
  setvbuf(stderr, nullptr, _IONBF, 0);
  int saved = _dup(2);
  int pipe_file = _open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_WRONLY | _O_BINARY);
  ASSERT_GE(pipe_file, 0);
  ASSERT_EQ(_dup2(pipe_file, 2), 0);
  _close(pipe_file);

  HANDLE tool = CreateThread(nullptr, 0, write_much_to_standard_error, nullptr, 0, nullptr);
  ASSERT_NE(tool, nullptr);
  // Bytes in the pipe come from inside that write, which cannot end until
  // the pipe is read.
  DWORD waiting = 0;
  while (PeekNamedPipe(reader, nullptr, 0, nullptr, &waiting, nullptr) && waiting == 0) Sleep(1);
  EXPECT_EQ(WaitForSingleObject(tool, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the pipe took the whole write";

  handler_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto *end_process = end_interrupted_process;
  end_interrupted_process = end_and_say_so;
  HANDLE handler = CreateThread(nullptr, 0, call_handler, nullptr, 0, nullptr);
  ASSERT_NE(handler, nullptr);
  // Far more than the handler's bound: only a handler that waits on the
  // writer misses it.
  EXPECT_EQ(WaitForSingleObject(handler_ended, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(ended_with, static_cast<UINT>(STATUS_CONTROL_C_EXIT));

  // The pipe read until the write is done, and the handler too.
  std::vector<char> drained(65536);
  while (WaitForSingleObject(tool, 0) == WAIT_TIMEOUT) {
    DWORD got = 0;
    if (PeekNamedPipe(reader, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0)
      ReadFile(reader, drained.data(), static_cast<DWORD>(drained.size()), &got, nullptr);
    else
      Sleep(1);
  }
  WaitForSingleObject(handler, INFINITE);
  _dup2(saved, 2);
  _close(saved);
  CloseHandle(reader);
  CloseHandle(tool);
  CloseHandle(handler);
  CloseHandle(handler_ended);
  end_interrupted_process = end_process;
  forget_interruption();
}

bool taken_elsewhere;
DWORD WINAPI try_the_guard(void * /*unused*/) {
  taken_elsewhere = TryEnterCriticalSection(interruption_guard()) != 0;
  if (taken_elsewhere) LeaveCriticalSection(interruption_guard());
  return 0;
}

bool guard_free_for_another_thread() {
  HANDLE other = CreateThread(nullptr, 0, try_the_guard, nullptr, 0, nullptr);
  if (other == nullptr) return false;
  WaitForSingleObject(other, INFINITE);
  CloseHandle(other);
  return taken_elsewhere;
}

// Held, an interruption waits at the handler's lock until the release:
// another thread cannot take it meanwhile, and can once it is released.
TEST(WindowsInterruptions, HoldingTakesTheHandlersLock) {
  ASSERT_TRUE(guard_free_for_another_thread());
  hold_interruptions();
  EXPECT_FALSE(guard_free_for_another_thread());
  release_interruptions();
  EXPECT_TRUE(guard_free_for_another_thread());
}

}  // namespace
