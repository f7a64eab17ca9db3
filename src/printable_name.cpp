// SPDX-License-Identifier: MIT
// Control bytes of a name written as octal escapes for the messages.
#include "printable_name.h"

#include <cstddef>

PrintableName printable_name(const char *name) {
  PrintableName shown;
  size_t at = 0;
  for (const char *c = name; *c != '\0'; c++) {
    auto byte = static_cast<unsigned char>(*c);
    bool control = byte < 0x20 || byte == 0x7f;
    if (at + (control ? 4 : 1) >= sizeof shown.text) break;
    if (control) {
      shown.text[at++] = '\\';
      shown.text[at++] = static_cast<char>('0' + (byte >> 6));
      shown.text[at++] = static_cast<char>('0' + ((byte >> 3) & 7));
      shown.text[at++] = static_cast<char>('0' + (byte & 7));
    } else {
      shown.text[at++] = *c;
    }
  }
  shown.text[at] = '\0';
  return shown;
}
