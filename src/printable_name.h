// SPDX-License-Identifier: MIT
// A name as the messages show it: each control byte (0x01 to 0x1f, and 0x7f)
// as a backslash and three octal digits ("\033" for ESC, as `ls -b` shows
// it), so that no file or program name can move the cursor or rewrite the
// terminal. Every other byte is kept: backslashes, which the tool reads as
// separators, and bytes from 0x80 up, so that UTF-8 names stay readable.
#pragma once

#include "run_context.h"

// Room for the longest name the run keeps with every byte escaped.
constexpr int PRINTABLE_NAME_SIZE = 4 * (NAME_BUFFER_SIZE - 1) + 1;

struct PrintableName {
  char text[PRINTABLE_NAME_SIZE];
};

// The printable form of `name`, cut at the last whole byte that fits should
// the name be longer than the run's buffers. Lives on the caller's stack, so
// `printable_name(input_path).text` can be handed straight to write_message.
PrintableName printable_name(const char *name);
