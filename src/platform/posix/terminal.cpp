// SPDX-License-Identifier: MIT
// Standard error, its terminal and the clock on a POSIX system.
#include <cerrno>
#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/system_features.h"

// Unbuffered, as standard error always is here: one write a message, which
// a terminal, a file and a pipe (up to PIPE_BUF bytes) take whole. What a
// short or interrupted write leaves goes again.
bool write_standard_error(const char *text, size_t size) {
  while (size > 0) {
    ssize_t written = write(STDERR_FILENO, text, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool standard_error_is_terminal() { return isatty(STDERR_FILENO) != 0; }

int standard_error_columns() {
#if SELVMEND_HAVE_TIOCGWINSZ
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
#else
  return 0;
#endif
}

bool monotonic_milliseconds(int64_t *now) {
  struct timespec time {};
  if (clock_gettime(CLOCK_MONOTONIC, &time) != 0) return false;
  *now = static_cast<int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
  return true;
}
