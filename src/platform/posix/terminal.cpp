// SPDX-License-Identifier: MIT
// Standard error's terminal and the clock on a POSIX system.
#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/platform.h"

bool standard_error_is_terminal() { return isatty(STDERR_FILENO) != 0; }

int standard_error_columns() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool monotonic_milliseconds(int64_t *now) {
  struct timespec time {};
  if (clock_gettime(CLOCK_MONOTONIC, &time) != 0) return false;
  *now = static_cast<int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
  return true;
}
