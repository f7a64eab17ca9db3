// SPDX-License-Identifier: MIT
// The names every part of a run reads: who we are, what we read, what we write.
#pragma once

constexpr int NAME_BUFFER_SIZE = 260;

// An input name must leave room for the block-number field and the extension.
constexpr int MAX_INPUT_NAME_LENGTH = NAME_BUFFER_SIZE - 20;

extern char program_name[NAME_BUFFER_SIZE];
extern char input_path[NAME_BUFFER_SIZE];
extern char output_path[NAME_BUFFER_SIZE];
extern int base_name_offset;
