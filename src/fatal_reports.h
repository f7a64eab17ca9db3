// The reports that end a run on a failed read, write or memory request,
// or on more markers than the block tables hold. None of them returns.
#pragma once

#include <cstddef>

[[noreturn]] void report_read_failure();
[[noreturn]] void report_write_failure();
[[noreturn]] void report_allocation_failure(size_t size);
[[noreturn]] void report_block_limit();

// "program: error text" for errno, as perror would print it with program_name.
void print_system_error();

// The closing line of every report that may leave a recovered file short.
void warn_outputs_incomplete();
