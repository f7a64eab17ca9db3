// SPDX-License-Identifier: MIT
// Whether a directory lies on the disk or volume being read, on Windows.
#include "platform/windows/windows_system.h"

SameMedium directory_on_input_device(const char *, int) { return SameMedium::unknown; }
