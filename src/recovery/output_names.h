// SPDX-License-Identifier: MIT
// Names of the recovered files: the input's directory and name, with the
// block number in front and the format's extension at the end.
#pragma once

#include <cstddef>

// Finds where the input's last path component begins and asks the file
// system of the directory the outputs go to which number prefix fits; once, when the extraction
// starts, so that every block of a run gets the same form of name. The
// outputs of a device that has no directory to write in (see
// device_name_component) go to the current directory.
void split_input_name();

// The name of the directory the outputs go to (as split_input_name finds
// it), in `directory` of `room` bytes; true when they go there because the
// input is a device.
bool outputs_directory(char *directory, size_t room);

// Leaves the name for block number block_number (1-based) in output_path.
void make_output_name(int block_number);

// Test seam: the longest file name the file system of `directory` allows,
// or -1 when that cannot be told.
extern long (*name_max_of)(const char *directory);
