// SPDX-License-Identifier: MIT
// The process on Windows: its command line taken in UTF-16, missing standard
// handles filled, standard error in binary mode (lines end in "\n" alone, as
// on Linux) and a console that shows UTF-8 as such.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

#include "platform/windows/windows_system.h"

namespace {

char *no_words[] = {nullptr};

void free_words(char **words, int count) {
  for (int i = 0; i < count; i++) free(words[i]);
  free(static_cast<void *>(words));
}

// The messages are bytes, written by the C library to a descriptor: the
// same bytes whether standard error is a file, a pipe or a console. So the
// console is told to read them as UTF-8 (its output code page) rather than
// the messages being written a second way, through the wide console API,
// for consoles alone. The code page belongs to the console, which the shell
// that started the tool shares, so it is given back at every way out.
UINT original_code_page;

void restore_code_page() { SetConsoleOutputCP(original_code_page); }

BOOL WINAPI on_console_event(DWORD /*event*/) {
  // Written to a file or a pipe, standard error is buffered by the Windows
  // C library (see prepare_process), and Ctrl+C ends the process without
  // flushing it: what the run said so far is kept.
  fflush(stderr);
  if (original_code_page != 0) restore_code_page();
  return FALSE;  // and on to the default handling, which ends the process
}

void show_utf8_on_console() {
  DWORD mode;
  if (GetConsoleMode(handle_of(_fileno(stderr)), &mode) == 0) return;
  UINT code_page = GetConsoleOutputCP();
  if (code_page == 0 || code_page == CP_UTF8 || SetConsoleOutputCP(CP_UTF8) == 0) return;
  original_code_page = code_page;
  atexit(restore_code_page);
}

}  // namespace

// The C library's argv is in the ANSI code page, where a Greek or CJK name
// arrives as question marks; the words are taken from the UTF-16 line.
void take_command_line(int *argc, char ***argv) {
  const wchar_t *line = GetCommandLineW();
  // CommandLineToArgvW would make up the program's path for an empty line;
  // a process started without a single word has none.
  if (line == nullptr || *line == L'\0') {
    *argc = 0;
    *argv = no_words;
    return;
  }
  int count = 0;
  wchar_t **wide = CommandLineToArgvW(line, &count);
  // Without memory for the words, the C library's stay: right for every
  // name in the ANSI code page.
  if (wide == nullptr) return;
  auto **words = static_cast<char **>(malloc((static_cast<size_t>(count) + 1) * sizeof(char *)));
  int done = 0;
  if (words != nullptr) {
    while (done < count && (words[done] = narrow_text(wide[done])) != nullptr) done++;
  }
  LocalFree(static_cast<HLOCAL>(wide));
  if (words == nullptr || done < count) {
    if (words != nullptr) free_words(words, done);
    return;
  }
  words[count] = nullptr;
  *argc = count;
  *argv = words;
}

bool fill_closed_standard_descriptors() {
  const DWORD standard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int wanted = 0; wanted <= 2; wanted++) {
    // The C library keeps descriptors 0 to 2 taken even when their handles
    // are missing (it answers -2 for them), so that a new descriptor never
    // lands there; each missing one is given the null device in place.
    if (_get_osfhandle(wanted) >= 0) continue;
    HANDLE null_device =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (null_device == INVALID_HANDLE_VALUE) return false;
    int file = _open_osfhandle(reinterpret_cast<intptr_t>(null_device), _O_RDWR | _O_BINARY);
    if (file < 0) {
      CloseHandle(null_device);
      return false;
    }
    if (file != wanted) {
      bool moved = _dup2(file, wanted) == 0;
      _close(file);
      if (!moved) return false;
    }
    // For whatever asks Windows rather than the C library.
    SetStdHandle(standard[wanted], handle_of(wanted));
  }
  return true;
}

void prepare_process() {
  _setmode(_fileno(stderr), _O_BINARY);
  // Standard error keeps the C library's buffering: flushed after every
  // call on a console, in blocks of 4 KiB to a file or a pipe. Unbuffered,
  // as on Linux, it would be written piece by piece of every message (the
  // library has no per-call buffer but for consoles), many times slower
  // for the 50000 lines of a long listing.
  show_utf8_on_console();
  SetConsoleCtrlHandler(on_console_event, TRUE);
  // There is no file-size signal on Windows: a write past what the disk
  // takes simply fails, and is reported.
}

int usable_processors() {
  // The process's affinity within its processor group; a process whose
  // threads span several groups gets no mask, and may use every processor.
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    int count = 0;
    for (; process != 0; process &= process - 1) count++;
    return count;
  }
  DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active > 0 ? static_cast<int>(active) : 1;
}
