// SPDX-License-Identifier: MIT
// The reports that end a run on a failed read, write or memory request,
// or on more markers than the block tables hold. None of them returns.
#pragma once

#include <cstddef>

[[noreturn]] void report_read_failure();
[[noreturn]] void report_write_failure();
[[noreturn]] void report_allocation_failure(size_t size);
[[noreturn]] void report_block_limit();

// Work that must be done before a report ends the run, such as handing the
// bytes buffered for an open output to its file; nullptr for none. Lets the
// layers below the reports keep their files whole without the reports
// knowing them.
void set_work_before_exit(void (*work)());

// "program: error text" for errno, as perror would print it with program_name,
// but with the name in its printable form.
void print_system_error();

// The closing line of every report that may leave a recovered file short.
void warn_outputs_incomplete();
