// SPDX-License-Identifier: MIT
// The damaged file opened for each pass, and the checks that both passes read the same file.
#include "recovery/input_file.h"

#include <cstdlib>

#include "fatal_reports.h"
#include "formatted_write.h"
#include "printable_name.h"
#include "run_context.h"

FileIdentity input_identity;

namespace {

// -1 when the name cannot be opened; a file that opens but cannot be told
// apart from others ends the run.
int open_identified(FileIdentity *found) {
  int file = open_input_file(input_path);
  if (file >= 0 && !identify_open_file(file, found)) report_read_failure();
  return file;
}

bool same_time(const FileIdentity &a, const FileIdentity &b) {
  return a.modified_seconds == b.modified_seconds &&
         a.modified_nanoseconds == b.modified_nanoseconds;
}

}  // namespace

bool same_file(const FileIdentity &a, const FileIdentity &b) {
  return a.device == b.device && a.file_number == b.file_number &&
         a.file_number_high == b.file_number_high && a.device_number == b.device_number;
}

bool is_device(FileKind kind) {
  return kind == FileKind::block_device || kind == FileKind::character_device;
}

int open_input_for_scan() {
  int file = open_identified(&input_identity);
  if (file < 0) {
    write_message("%s: can't read `%s'\n", printable_name(program_name).text,
                  printable_name(input_path).text);
    exit(1);
  }
  if (input_identity.kind == FileKind::pipe_or_socket) {
    write_message("%s: can't read `%s' twice: it is a pipe or a socket; save it to a file first.\n",
                  printable_name(program_name).text, printable_name(input_path).text);
    exit(1);
  }
  return file;
}

int open_input_for_extraction() {
  FileIdentity now;
  int file = open_identified(&now);
  if (file < 0) {
    write_message("%s: can't open `%s'\n", printable_name(program_name).text,
                  printable_name(input_path).text);
    exit(1);
  }
  if (!same_file(now, input_identity) || now.size != input_identity.size ||
      !same_time(now, input_identity)) {
    write_message("%s: `%s' changed after it was scanned; no block was written.\n",
                  printable_name(program_name).text, printable_name(input_path).text);
    exit(1);
  }
  return file;
}
