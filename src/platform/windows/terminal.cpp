// SPDX-License-Identifier: MIT
// Standard error's console and the clock on Windows.
#include <io.h>

#include "platform/windows/windows_system.h"

namespace {

HANDLE standard_error() { return reinterpret_cast<HANDLE>(_get_osfhandle(2)); }

}  // namespace

bool standard_error_is_terminal() {
  // Only a console has a mode; files, pipes and NUL do not.
  DWORD mode;
  return GetConsoleMode(standard_error(), &mode) != 0;
}

int standard_error_columns() {
  // The buffer's width, not the window's: lines wrap at the buffer's edge.
  CONSOLE_SCREEN_BUFFER_INFO information;
  if (GetConsoleScreenBufferInfo(standard_error(), &information) == 0) return 0;
  return information.dwSize.X > 0 ? information.dwSize.X : 0;
}

bool monotonic_milliseconds(int64_t *now) {
  *now = static_cast<int64_t>(GetTickCount64());
  return true;
}
