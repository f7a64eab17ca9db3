// SPDX-License-Identifier: MIT
// A status line for a long scan, on standard error only when it is a
// terminal: "program: scanning 1.5 GiB of 2.0 GiB (74%), 310 MB/s, 2 s left"
// (progress_line.cpp holds the rules of its text), drawn with a carriage
// return and wiped with blanks, so it needs no terminal type.
// None of these functions changes errno.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Before the first read of `file`, which is `input`. The line is kept
// only when standard error is a terminal and the input is a regular file or
// a block device with a size.
void start_progress_line(int file, const FileIdentity &input);

// Once per delivery of input, with the bytes delivered so far. Draws the line
// from one second after the start on, at most four times a second.
void tick_progress_line(uint64_t bytes_done);

// Before any other line goes to standard error; the next tick draws again.
void clear_progress_line();

// The scan is over: the line is wiped and stays away.
void finish_progress_line();

// Test seam: the clock the line is timed by, in milliseconds.
extern bool (*progress_clock)(int64_t *now);
