// SPDX-License-Identifier: MIT
// Creating a recovered file at output_path without writing through whatever
// already sits at that name.
#pragma once

#include "platform/platform.h"

// A new, empty file at output_path, open for writing, or -1 when there can
// be none. Whatever stood at the name before (an older output, a link of
// any kind, a FIFO) is removed first, never opened or followed, unless it
// is `input` or a link to it: then nothing is touched and the answer is -1.
int create_output_file(const FileIdentity &input);

// The report that output_path cannot be written; ends the run.
[[noreturn]] void report_cannot_write();

// Test seam: runs after what stood at the name is removed, just before the
// file is created, where a test can plant something at the name.
extern void (*before_output_creation)();
