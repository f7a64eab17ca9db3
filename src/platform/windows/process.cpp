// SPDX-License-Identifier: MIT
// The process made ready for its messages: standard error in binary mode,
// so that lines end in "\n" alone as on Linux, and a console that shows
// their UTF-8 as such.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

#include "platform/windows/windows_system.h"

namespace {

// The messages are bytes, written by the C library to a descriptor: the
// same bytes whether standard error is a file, a pipe or a console. So the
// console is told to read them as UTF-8 (its output code page) rather than
// the messages being written a second way, through the wide console API,
// for consoles alone. The code page belongs to the console, which the shell
// that started the tool shares, so it is given back at every way out.
UINT original_code_page;

void restore_code_page() { SetConsoleOutputCP(original_code_page); }

BOOL WINAPI restore_on_console_event(DWORD /*event*/) {
  restore_code_page();
  return FALSE;  // and on to the default handling, which ends the process
}

void show_utf8_on_console() {
  DWORD mode;
  if (GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))), &mode) == 0) return;
  UINT code_page = GetConsoleOutputCP();
  if (code_page == 0 || code_page == CP_UTF8 || SetConsoleOutputCP(CP_UTF8) == 0) return;
  original_code_page = code_page;
  atexit(restore_code_page);
  SetConsoleCtrlHandler(restore_on_console_event, TRUE);
}

}  // namespace

void prepare_process() {
  _setmode(_fileno(stderr), _O_BINARY);
  show_utf8_on_console();
  // There is no file-size signal on Windows: a write past what the disk
  // takes simply fails, and is reported.
}
