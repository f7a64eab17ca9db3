// SPDX-License-Identifier: MIT
// The run's names, filled at start and read by every part.
#include "run_context.h"

char program_name[NAME_BUFFER_SIZE];
char input_path[NAME_BUFFER_SIZE];
char output_path[NAME_BUFFER_SIZE];
int base_name_offset;
