// SPDX-License-Identifier: MIT
// Names of the recovered files: the input's directory and name, with the
// block number in front and the format's extension at the end.
#pragma once

// Finds where the input's last path component begins and asks the file
// system of the directory the outputs go to which number prefix fits; once,
// before the scan, so that every block of a run gets the same form of name.
// The outputs of a device, whose own directory is no place for them (see
// device_name_component), go to the current directory.
void split_input_name();

// Leaves the name for block number block_number (1-based) in output_path.
void make_output_name(int block_number);

// Test seam: the longest file name the file system of `directory` allows,
// or -1 when that cannot be told.
extern long (*name_max_of)(const char *directory);
