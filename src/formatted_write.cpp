// SPDX-License-Identifier: MIT
// Messages formatted into one buffer and written with one call.
#include "formatted_write.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

bool (*message_write)(const char *text, size_t size) = write_standard_error;

// printf's own interface, so that the compiler checks every format against
// its arguments as it checks printf's.
void write_message(const char *format, ...) {  // NOLINT(cert-dcl50-cpp)
  int saved = errno;
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  char text[MESSAGE_ROOM];
  int length = vsnprintf(text, sizeof text, format, arguments);
  if (length >= 0 && static_cast<size_t>(length) < sizeof text) {
    message_write(text, static_cast<size_t>(length));
  } else if (length > 0) {
    // Longer than any message of the tool: still one piece when there is
    // memory for it, and in the C library's pieces when there is not,
    // but never cut.
    auto size = static_cast<size_t>(length) + 1;
    auto *large = static_cast<char *>(malloc(size));
    if (large != nullptr) {
      vsnprintf(large, size, format, again);
      message_write(large, static_cast<size_t>(length));
      free(large);
    } else {
      vfprintf(stderr, format, again);
    }
  }
  va_end(again);
  va_end(arguments);
  errno = saved;
}
