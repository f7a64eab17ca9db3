// SPDX-License-Identifier: MIT
// The process on Windows: its command line taken in UTF-16, missing standard
// handles filled, standard error in binary mode (lines end in "\n" alone, as
// on Linux) and flushed at Ctrl+C.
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

// What msvcrt's wide parse of the command line is given besides: the mode
// in which a failed allocation calls the new handler, left at 0 as the
// library starts it.
struct StartupInformation {
  int new_mode;
};

}  // namespace

// The C library's own parse of the command line, in UTF-16 (msvcrt.dll
// exports it; the headers leave it out). Not CommandLineToArgvW: SHELL32
// brings user32.dll and gdi32.dll into the process, and a console program
// with either loaded is ended at logoff and shutdown without its control
// handler being called.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" int __cdecl __wgetmainargs(int *count, wchar_t ***words, wchar_t ***environment,
                                      int expand_wildcards, StartupInformation *startup);

// The C library's argv is in the ANSI code page, where a Greek or CJK name
// arrives as question marks; the words are taken from the UTF-16 line, by
// the rules the C library used for argv, in WTF-8, so that a name with a
// lone surrogate comes through as it is.
void take_command_line(int *argc, char ***argv) {
  const wchar_t *line = GetCommandLineW();
  // The C library would make up the program's path for an empty line; a
  // process started without a single word has none.
  if (line == nullptr || *line == L'\0') {
    *argc = 0;
    *argv = no_words;
    return;
  }
  int count = 0;
  wchar_t **wide = nullptr, **environment = nullptr;
  StartupInformation startup = {0};
  // Without memory for the words, the C library's stay: right for every
  // name in the ANSI code page. The wide words are the library's to keep.
  if (__wgetmainargs(&count, &wide, &environment, 0, &startup) < 0 || wide == nullptr || count < 0)
    return;
  auto **words = static_cast<char **>(malloc((static_cast<size_t>(count) + 1) * sizeof(char *)));
  int done = 0;
  if (words != nullptr) {
    while (done < count && (words[done] = narrow_text(wide[done])) != nullptr) done++;
  }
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
  // Standard error keeps the C library's buffering on a file or a pipe, in
  // blocks of 4 KiB. Unbuffered, as on Linux, it would be written piece by
  // piece of every message (the library has no per-call buffer but for
  // consoles), many times slower for the 50000 lines of a long listing. A
  // console is given each message in one call of its own, as UTF-16 (see
  // write_standard_error), which shows every name right whatever the
  // console's code page: the code page is left as it is.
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
