// SPDX-License-Identifier: MIT
// The damaged file opened for each pass, and the checks that both passes read the same file.
#include "recovery/input_file.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "fatal_reports.h"
#include "printable_name.h"
#include "run_context.h"

struct stat scanned_input;

namespace {

// Opening a FIFO for reading waits for a writer; not blocking lets fstat
// tell what the name holds first. Reads then block as usual.
int open_without_waiting(struct stat *found) {
  int file = open(input_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return -1;
  int flags = fcntl(file, F_GETFL);
  if (fstat(file, found) != 0 || flags < 0 || fcntl(file, F_SETFL, flags & ~O_NONBLOCK) != 0)
    report_read_failure();
  return file;
}

bool same_time(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int open_input_for_scan() {
  int file = open_without_waiting(&scanned_input);
  if (file < 0) {
    fprintf(stderr, "%s: can't read `%s'\n", printable_name(program_name).text,
            printable_name(input_path).text);
    exit(1);
  }
  if (S_ISFIFO(scanned_input.st_mode) || S_ISSOCK(scanned_input.st_mode)) {
    fprintf(stderr,
            "%s: can't read `%s' twice: it is a pipe or a socket; save it to a file first.\n",
            printable_name(program_name).text, printable_name(input_path).text);
    exit(1);
  }
  return file;
}

int open_input_for_extraction() {
  struct stat now;
  int file = open_without_waiting(&now);
  if (file < 0) {
    fprintf(stderr, "%s: can't open `%s'\n", printable_name(program_name).text,
            printable_name(input_path).text);
    exit(1);
  }
  if (!same_file(now, scanned_input) || now.st_size != scanned_input.st_size ||
      !same_time(now.st_mtim, scanned_input.st_mtim)) {
    fprintf(stderr, "%s: `%s' changed after it was scanned; no block was written.\n",
            printable_name(program_name).text, printable_name(input_path).text);
    exit(1);
  }
  return file;
}
