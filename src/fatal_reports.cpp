// SPDX-License-Identifier: MIT
// The reports that end a run on a failed read, write or memory request, or on too many markers.
#include "fatal_reports.h"

#include <cerrno>
#include <cstdlib>

#include "build_config.h"
#include "formatted_write.h"
#include "platform/platform.h"
#include "printable_name.h"
#include "progress_line.h"
#include "run_context.h"

static void (*work_before_exit)();

void set_work_before_exit(void (*work)()) { work_before_exit = work; }

static void do_work_before_exit() {
  if (work_before_exit != nullptr) work_before_exit();
}

void print_system_error() {
  const char *text = system_error_text(errno);
  if (program_name[0] != '\0')
    write_message("%s: %s\n", printable_name(program_name).text, text);
  else
    write_message("%s\n", text);
}

void warn_outputs_incomplete() {
  write_message("%s: warning: output file(s) may be incomplete.\n",
                printable_name(program_name).text);
}

// A failure the run detects keeps the output it was writing, as far as its
// bytes reached, even should an interruption come while it is reported.
void report_read_failure() {
  keep_on_interruption();
  clear_progress_line();
  // Neither line changes errno: the second prints what the read left.
  write_message("%s: I/O error reading `%s', possible reason follows.\n",
                printable_name(program_name).text, printable_name(input_path).text);
  print_system_error();
  warn_outputs_incomplete();
  // The output being written keeps every byte it was given, as it would if
  // the streams were flushed at exit.
  do_work_before_exit();
  exit(1);
}

void report_write_failure() {
  keep_on_interruption();
  clear_progress_line();
  print_system_error();
  warn_outputs_incomplete();
  exit(1);
}

void report_allocation_failure(size_t size) {
  keep_on_interruption();
  clear_progress_line();
  write_message("%s: malloc failed on request for %d bytes.\n", printable_name(program_name).text,
                static_cast<int>(size));
  warn_outputs_incomplete();
  do_work_before_exit();
  exit(1);
}

void report_block_limit() {
  clear_progress_line();
  PrintableName program = printable_name(program_name);
  write_message("%s: `%s' appears to contain more than %d blocks\n", program.text,
                printable_name(input_path).text, SV_MAX_HANDLED_BLOCKS);
  write_message("%s: and cannot be handled.  To fix, increase\n", program.text);
  write_message("%s: SV_MAX_HANDLED_BLOCKS in selvmend, and recompile.\n", program.text);
  exit(1);
}
