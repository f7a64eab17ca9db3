// SPDX-License-Identifier: MIT
// On Windows: a console for the tests, as a pseudo-terminal is on POSIX.
// The test program attaches itself, once, to a pseudo console of its own,
// which needs no window (under wine, no display), and gives each run a
// fresh screen buffer on it.
#pragma once

#include <string>
#include <vector>
#include <windows.h>

// A new, empty screen buffer `columns` wide (0: the console's own width)
// and 2000 rows tall, open for reading and writing and inheritable;
// INVALID_HANDLE_VALUE when there is no console to be had.
HANDLE new_console_screen(int columns);

// What `screen` shows now, in UTF-8: its rows down to the last that holds
// anything, each without the blanks at its end.
std::vector<std::string> console_rows(HANDLE screen);

// The row the cursor of `screen` is on, as console_rows gives it.
std::string console_cursor_row(HANDLE screen);
