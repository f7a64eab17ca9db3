// SPDX-License-Identifier: MIT
// The reports that end a run on a failed read, write or memory request, or on too many markers.
#include "fatal_reports.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "build_config.h"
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
    fprintf(stderr, "%s: %s\n", printable_name(program_name).text, text);
  else
    fprintf(stderr, "%s\n", text);
}

void warn_outputs_incomplete() {
  fprintf(stderr, "%s: warning: output file(s) may be incomplete.\n",
          printable_name(program_name).text);
}

void report_read_failure() {
  clear_progress_line();
  int saved = errno;
  fprintf(stderr, "%s: I/O error reading `%s', possible reason follows.\n",
          printable_name(program_name).text, printable_name(input_path).text);
  errno = saved;
  print_system_error();
  warn_outputs_incomplete();
  // The output being written keeps every byte it was given, as it would if
  // the streams were flushed at exit.
  do_work_before_exit();
  exit(1);
}

void report_write_failure() {
  clear_progress_line();
  print_system_error();
  warn_outputs_incomplete();
  exit(1);
}

void report_allocation_failure(size_t size) {
  clear_progress_line();
  fprintf(stderr, "%s: malloc failed on request for %d bytes.\n", printable_name(program_name).text,
          static_cast<int>(size));
  warn_outputs_incomplete();
  do_work_before_exit();
  exit(1);
}

void report_block_limit() {
  clear_progress_line();
  PrintableName program = printable_name(program_name);
  fprintf(stderr, "%s: `%s' appears to contain more than %d blocks\n", program.text,
          printable_name(input_path).text, SV_MAX_HANDLED_BLOCKS);
  fprintf(stderr, "%s: and cannot be handled.  To fix, increase\n", program.text);
  fprintf(stderr, "%s: SV_MAX_HANDLED_BLOCKS in selvmend, and recompile.\n", program.text);
  exit(1);
}
