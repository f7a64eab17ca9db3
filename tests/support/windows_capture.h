// SPDX-License-Identifier: MIT
// On Windows: what a child prints, caught in a file or a pipe and read back.
#pragma once

#include <string>
#include <windows.h>

// UTF-8 to the UTF-16 the wide functions take; a lone surrogate written in
// WTF-8 (ED A0 80 for U+D800) becomes that unit.
std::wstring wide(const std::string &utf8);

// A new empty file that goes when its last handle closes, open for reading
// and writing; `inheritable` lets a child process get the handle.
HANDLE new_capture_file(bool inheritable);

// Everything written to the capture file from its start; closes it.
std::string read_capture(HANDLE file);

// A pipe whose reading end is drained by a thread of its own, so that a
// writer that fills it never waits on us.
struct PipeCapture {
  HANDLE writer = INVALID_HANDLE_VALUE;  // for the child; `inheritable` as above
  HANDLE reader = INVALID_HANDLE_VALUE;
  HANDLE thread = nullptr;
  std::string text;
};
void start_pipe_capture(PipeCapture *pipe, bool inheritable);
// Once every copy of the writing end is closed: what came through.
std::string finish_pipe_capture(PipeCapture *pipe);
