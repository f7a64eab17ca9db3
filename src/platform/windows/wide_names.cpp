// SPDX-License-Identifier: MIT
// Names are UTF-8 inside the tool and UTF-16 at the wide API: the two
// conversions, and nothing lost or guessed on the way.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/windows/windows_system.h"

bool widen_name(const char *name, WideName *wide) {
  size_t length = strlen(name);
  if (length >= WIDE_NAME_ROOM) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (length == 0) {
    wide->text[0] = L'\0';
    return true;
  }
  // Bytes that are not UTF-8 fail here rather than turn into U+FFFD and
  // name some other file.
  int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, static_cast<int>(length),
                                  wide->text, static_cast<int>(WIDE_NAME_ROOM - 1));
  if (units <= 0) {
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER)
      errno = ENAMETOOLONG;
    else
      errno = EILSEQ;
    return false;
  }
  wide->text[units] = L'\0';
  return true;
}

HANDLE open_name(const char *name, DWORD access, DWORD disposition, DWORD flags) {
  WideName wide;
  if (!widen_name(name, &wide)) return INVALID_HANDLE_VALUE;
  HANDLE handle =
      CreateFileW(wide.text, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) set_errno_from_last_error();
  return handle;
}

char *narrow_text(const wchar_t *text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return nullptr;
  auto *narrow = static_cast<char *>(malloc(static_cast<size_t>(bytes)));
  if (narrow == nullptr) return nullptr;
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, bytes, nullptr, nullptr) != bytes) {
    free(narrow);
    return nullptr;
  }
  return narrow;
}
