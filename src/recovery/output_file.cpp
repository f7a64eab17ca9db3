// SPDX-License-Identifier: MIT
// A recovered file created new at its name, never through what stood there.
#include "recovery/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "recovery/input_file.h"
#include "run_context.h"

namespace {

void nothing_to_do() {}

// The name is the input under another name (a hard link, or the input is a
// symbolic link to it), or a symbolic link that leads to the input.
bool names_the_input(const struct stat &at_name, const struct stat &input) {
  if (same_file(at_name, input)) return true;
  struct stat target;
  return S_ISLNK(at_name.st_mode) && stat(output_path, &target) == 0 && same_file(target, input);
}

}  // namespace

void (*before_output_creation)() = nothing_to_do;

int create_output_file(const struct stat &input) {
  struct stat at_name;
  if (lstat(output_path, &at_name) == 0) {
    if (names_the_input(at_name, input)) return -1;
    // An older output is replaced by a new file, not emptied in place: its
    // other names, if any, keep what they held.
    if (unlink(output_path) != 0) return -1;
  }
  before_output_creation();
  // Should anything appear at the name meanwhile, this fails rather than
  // write through it.
  return open(output_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}
