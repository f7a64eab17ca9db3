// SPDX-License-Identifier: MIT
// Whether a directory lies on the device being read, on a POSIX system.
#include "platform/platform.h"

SameMedium directory_on_input_device(const char *, int) { return SameMedium::unknown; }
