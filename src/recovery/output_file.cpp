// SPDX-License-Identifier: MIT
// A recovered file created new at its name, never through what stood there.
#include "recovery/output_file.h"

#include <cstdlib>

#include "formatted_write.h"
#include "printable_name.h"
#include "recovery/input_file.h"
#include "run_context.h"

namespace {

void nothing_to_do() {}

// The name is the input under another name (a hard link, or the input is a
// symbolic link to it), or a symbolic link that leads to the input.
bool names_the_input(const FileIdentity &at_name, const FileIdentity &input) {
  if (same_file(at_name, input)) return true;
  FileIdentity target;
  return at_name.kind == FileKind::symbolic_link && identify_name(output_path, true, &target) &&
         same_file(target, input);
}

}  // namespace

void (*before_output_creation)() = nothing_to_do;

int create_output_file(const FileIdentity &input) {
  FileIdentity at_name;
  if (identify_name(output_path, false, &at_name)) {
    if (names_the_input(at_name, input)) return -1;
    // An older output is replaced by a new file, not emptied in place: its
    // other names, if any, keep what they held.
    if (!remove_name(output_path)) return -1;
  }
  before_output_creation();
  // Should anything appear at the name meanwhile, this fails rather than
  // write through it.
  return create_new_file(output_path);
}

void report_cannot_write() {
  write_message("%s: can't write `%s'\n", printable_name(program_name).text,
                printable_name(output_path).text);
  exit(1);
}
