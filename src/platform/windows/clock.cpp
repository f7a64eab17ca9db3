// SPDX-License-Identifier: MIT
// The status line's clock: milliseconds since the system started, which
// never go back.
#include "platform/windows/windows_system.h"

bool monotonic_milliseconds(int64_t *now) {
  *now = static_cast<int64_t>(GetTickCount64());
  return true;
}
