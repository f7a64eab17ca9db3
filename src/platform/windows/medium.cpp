// SPDX-License-Identifier: MIT
// Whether the outputs' directory lies on the disk being read: not yet
// asked of Windows, so never known.
#include "platform/platform.h"

SameMedium directory_on_input_device(const char * /*directory*/, int /*input*/) {
  return SameMedium::unknown;
}
