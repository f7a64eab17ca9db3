// SPDX-License-Identifier: MIT
// A process started without standard handles gets the null device in
// their place, so that no file opened later becomes descriptor 0, 1 or 2
// and no message lands in a recovered file.
#include <fcntl.h>
#include <io.h>

#include "platform/windows/windows_system.h"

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
    SetStdHandle(standard[wanted], reinterpret_cast<HANDLE>(_get_osfhandle(wanted)));
  }
  return true;
}
