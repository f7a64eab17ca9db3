// SPDX-License-Identifier: MIT
// Standard error, its console and the clock on Windows.
#include <cstdio>

#include "platform/windows/windows_system.h"

BOOL(WINAPI *console_write)(HANDLE, const void *, DWORD, DWORD *, void *) = WriteConsoleW;

namespace {

// UTF-16 units converted and written at a time: more than the longest
// message of the tool, whose UTF-8 has at least as many bytes as units, and
// far below the 64 KiB that older consoles take in one call at most.
constexpr size_t CONSOLE_PIECE = 4096;

// How much of `text` goes in the next piece: all of it when it fits, or
// else as much as fits without cutting a UTF-8 character in two.
size_t next_piece(const char *text, size_t size) {
  if (size <= CONSOLE_PIECE) return size;
  size_t end = CONSOLE_PIECE;
  // text[end] begins the piece after; a continuation byte there would be cut
  // from its character's lead, which is at most three bytes back.
  for (int back = 0; back < 3 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80; back++)
    end--;
  return end;
}

// The console is given UTF-16: WriteConsoleW shows it right whatever the
// console's code page, on every Windows, where the UTF-8 bytes WriteFile
// takes are read through the code page and, on older consoles, a character
// split across two calls shows as replacement characters. Bytes that are
// not UTF-8 show as U+FFFD.
bool write_to_console(HANDLE console, const char *text, size_t size) {
  wchar_t wide[CONSOLE_PIECE];
  while (size > 0) {
    size_t piece = next_piece(text, size);
    int units = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(piece), wide,
                                    static_cast<int>(CONSOLE_PIECE));
    if (units <= 0) {
      set_errno_from_last_error();
      return false;
    }
    const wchar_t *next = wide;
    while (units > 0) {
      DWORD written = 0;
      if (console_write(console, next, static_cast<DWORD>(units), &written, nullptr) == 0 ||
          written == 0) {
        set_errno_from_last_error();
        return false;
      }
      next += written;
      units -= static_cast<int>(written);
    }
    text += piece;
    size -= piece;
  }
  return true;
}

}  // namespace

bool write_standard_error(const char *text, size_t size) {
  // The C library tells without a call of the system whether its descriptor
  // is a character device, as every console is: only then is the console
  // asked, so that a long listing to a file or a pipe costs no call a line.
  auto handle = handle_of(2);
  DWORD mode;
  if (_isatty(2) != 0 && GetConsoleMode(handle, &mode) != 0) {
    // Whatever the C library still holds from before goes first. The
    // library gives a console no buffer of its own, so that is nothing.
    fflush(stderr);
    return write_to_console(handle, text, size);
  }
  // A file or a pipe: into the C library's buffer (see prepare_process).
  return fwrite(text, 1, size, stderr) == size;
}

bool standard_error_is_terminal() {
  // Only a console has a mode; files, pipes and NUL do not.
  DWORD mode;
  return GetConsoleMode(handle_of(2), &mode) != 0;
}

int standard_error_columns() {
  // The buffer's width, not the window's: lines wrap at the buffer's edge.
  CONSOLE_SCREEN_BUFFER_INFO information;
  if (GetConsoleScreenBufferInfo(handle_of(2), &information) == 0) return 0;
  return information.dwSize.X > 0 ? information.dwSize.X : 0;
}

// Milliseconds since the system started, which never go back.
bool monotonic_milliseconds(int64_t *now) {
  *now = static_cast<int64_t>(GetTickCount64());
  return true;
}
