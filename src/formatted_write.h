// SPDX-License-Identifier: MIT
// Every line the tool writes to standard error, formatted whole and handed
// to the system in one write: no other program's output lands inside a
// line, and a console never gets part of a character. errno is left as it
// was, so that a report can still print it after a line of its own.
#pragma once

#include <cstddef>

#include "platform/printf_format.h"
#include "printable_name.h"

// Room for the longest message the tool writes: two names in their
// printable form and the words and figures around them. A longer one is
// written whole all the same.
constexpr size_t MESSAGE_ROOM = 2 * (PRINTABLE_NAME_SIZE - 1) + 256;

// Writes printf's `format` with its arguments to standard error.
void write_message(const char *format, ...) __attribute__((format(SELVMEND_PRINTF, 1, 2)));

// Test seam: what each message's bytes are given to, write_standard_error
// unless a test counts the writes.
extern bool (*message_write)(const char *text, size_t size);
