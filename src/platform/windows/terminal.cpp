// SPDX-License-Identifier: MIT
// Standard error's console and the clock on Windows.
#include "platform/windows/windows_system.h"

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
