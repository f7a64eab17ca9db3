// SPDX-License-Identifier: MIT
// On Windows, started by the tests with no standard handles at all: fills
// the missing ones as the tool does first, then ends with a bit set for
// each standard descriptor that still has no usable handle (the C library
// answers -2 for one the process was started without).
#include <io.h>
#include <windows.h>

#include "platform/platform.h"

int main() {
  if (!fill_closed_standard_descriptors()) return 64;
  const DWORD standard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  int missing = 0;
  for (int file = 0; file <= 2; file++) {
    // The C library keeps each handle as an integer.
    auto handle =
        reinterpret_cast<HANDLE>(_get_osfhandle(file));  // NOLINT(performance-no-int-to-ptr)
    // The null device, for the C library and for whatever asks Windows.
    bool filled = _get_osfhandle(file) >= 0 && GetFileType(handle) == FILE_TYPE_CHAR &&
                  GetStdHandle(standard[file]) == handle;
    if (!filled) missing |= 1 << file;
  }
  if (_write(2, "lost\n", 5) != 5) missing |= 8;
  return missing;
}
