// SPDX-License-Identifier: MIT
// Interruptions on Windows: the console's control handler, which runs on a
// thread of its own while the tool's goes on, marks the output being
// written for deletion, wipes the status line and ends the process with
// STATUS_CONTROL_C_EXIT, within about a second whatever standard error does.
#include <cstdio>
#include <cstring>

#include "platform/windows/windows_system.h"

namespace {

// Taken by the handler and by every change to what it reads. Recursive, so
// that a file can be marked while interruptions are held. Made at its first
// use, by whichever thread comes first.
CRITICAL_SECTION *guard() {
  static CRITICAL_SECTION section;
  static bool made = [] {
    InitializeCriticalSection(&section);
    return true;
  }();
  (void)made;
  return &section;
}

// The output being written, opened with DELETE access; the handle, not the
// name, is marked, so a file put at the name since is never touched.
HANDLE marked = INVALID_HANDLE_VALUE;

constexpr size_t WIPE_ROOM = 4096;
char wipe_bytes[WIPE_ROOM];
DWORD wipe_size;

// At once, holding the guard, so that the tool's thread can neither finish
// the file nor begin another; and without the libraries' ends, which could
// wait for a lock that thread holds. All that needed doing is done.
void terminate_process(UINT status) { TerminateProcess(GetCurrentProcess(), status); }

// Written to a file or a pipe, standard error is buffered by the Windows C
// library (see prepare_process), and the end of the process does not flush
// it: what the run said so far is written out here, and the status line
// wiped. On a thread of its own, since either may wait: the flush for the
// library's lock, which the tool's thread holds while its write waits on a
// pipe nobody reads, and both for such a pipe.
DWORD WINAPI write_out_standard_error(void * /*unused*/) {
  fflush(stderr);
  DWORD written = 0;
  if (wipe_size > 0) WriteFile(handle_of(2), wipe_bytes, wipe_size, &written, nullptr);
  return 0;
}

constexpr SIZE_T WRITER_STACK = 64 << 10;

}  // namespace

void (*end_interrupted_process)(UINT status) = terminate_process;
DWORD standard_error_wait_ms = 1000;

BOOL WINAPI on_console_event(DWORD /*event*/) {
  EnterCriticalSection(guard());
  if (marked != INVALID_HANDLE_VALUE) {
    // Deleted when its handle closes, which the end of the process does.
    FILE_DISPOSITION_INFO disposition = {TRUE};
    SetFileInformationByHandle(marked, FileDispositionInfo, &disposition, sizeof disposition);
    marked = INVALID_HANDLE_VALUE;
  }
  // The file is marked: nothing more is worth a stop that never comes. A
  // writer that cannot start is waited for no more than one that waits.
  HANDLE writer = CreateThread(nullptr, WRITER_STACK, write_out_standard_error, nullptr,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (writer != nullptr) {
    WaitForSingleObject(writer, standard_error_wait_ms);
    CloseHandle(writer);
  }
  // The default handling would end it as well, but with what status is the
  // system's to say (wine's is 0).
  end_interrupted_process(STATUS_CONTROL_C_EXIT);
  LeaveCriticalSection(guard());
  return TRUE;
}

CRITICAL_SECTION *interruption_guard() { return guard(); }

void forget_interruption() {
  // The thread may have ended holding the guard (a report that ends the run
  // while interruptions wait), which nothing but a new one undoes.
  DeleteCriticalSection(guard());
  InitializeCriticalSection(guard());
  marked = INVALID_HANDLE_VALUE;
  wipe_size = 0;
}

void catch_interruptions() {
  static bool caught = false;
  if (!caught) caught = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

void hold_interruptions() { EnterCriticalSection(guard()); }

void release_interruptions() { LeaveCriticalSection(guard()); }

void remove_on_interruption(const char * /*name*/, int file) {
  EnterCriticalSection(guard());
  marked = handle_of(file);
  LeaveCriticalSection(guard());
}

void keep_on_interruption() {
  EnterCriticalSection(guard());
  marked = INVALID_HANDLE_VALUE;
  LeaveCriticalSection(guard());
}

void wipe_on_interruption(const char *bytes, size_t size) {
  EnterCriticalSection(guard());
  wipe_size = 0;
  if (size > 0 && size <= WIPE_ROOM) {
    memcpy(wipe_bytes, bytes, size);
    wipe_size = static_cast<DWORD>(size);
  }
  LeaveCriticalSection(guard());
}
