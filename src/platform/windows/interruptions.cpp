// SPDX-License-Identifier: MIT
// Interruptions on Windows: the console's control handler, which runs on a
// thread of its own while the tool's goes on, marks the output being
// written for deletion, wipes the status line, gives the console its code
// page back and leaves the rest to the default handling, which ends the
// process with STATUS_CONTROL_C_EXIT.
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

// Set by the handler: the process is ending, and nothing more may be
// created or completed before it does.
bool ending;

}  // namespace

BOOL WINAPI on_console_event(DWORD /*event*/) {
  EnterCriticalSection(guard());
  ending = true;
  if (marked != INVALID_HANDLE_VALUE) {
    // Deleted when its handle closes, which the end of the process does.
    FILE_DISPOSITION_INFO disposition = {TRUE};
    SetFileInformationByHandle(marked, FileDispositionInfo, &disposition, sizeof disposition);
    marked = INVALID_HANDLE_VALUE;
  }
  // Written to a file or a pipe, standard error is buffered by the Windows
  // C library (see prepare_process), and the end of the process does not
  // flush it: what the run said so far is kept.
  fflush(stderr);
  DWORD written = 0;
  if (wipe_size > 0) WriteFile(handle_of(2), wipe_bytes, wipe_size, &written, nullptr);
  restore_console_code_page();
  LeaveCriticalSection(guard());
  return FALSE;  // and on to the default handling, which ends the process
}

void forget_interruption() {
  // The thread may have ended holding the guard (a report that ends the run
  // while interruptions wait), which nothing but a new one undoes.
  DeleteCriticalSection(guard());
  InitializeCriticalSection(guard());
  ending = false;
  marked = INVALID_HANDLE_VALUE;
  wipe_size = 0;
}

void catch_interruptions() {
  static bool caught = false;
  if (!caught) caught = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

void hold_interruptions() {
  EnterCriticalSection(guard());
  if (ending) {
    // The handler has run and the process is on its way out: this thread
    // waits for it rather than begin another file.
    LeaveCriticalSection(guard());
    Sleep(INFINITE);
  }
}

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
