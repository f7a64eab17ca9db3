// SPDX-License-Identifier: MIT
// The outputs' directory checked before a device is scanned: not on the device, and writable.
#include "recovery/output_directory.h"

#include <cerrno>
#include <cstdlib>

#include "formatted_write.h"
#include "platform/platform.h"
#include "printable_name.h"
#include "recovery/input_file.h"
#include "recovery/output_file.h"
#include "recovery/output_names.h"
#include "run_context.h"

namespace {

// A device's outputs go to the current directory (see device_name_component).
constexpr const char *DEVICE_OUTPUT_DIRECTORY = ".";

enum class Probe { taken, takes_files, refuses };

// Whether a file can be made at output_path and given a byte: made new,
// written, closed and removed again, as the outputs will be made. What
// already sits at the name is left alone, and proves nothing either way.
Probe probe_output_path() {
  FileIdentity at_name;
  if (identify_name(output_path, false, &at_name)) return Probe::taken;
  hold_interruptions();
  int file = create_new_file(output_path);
  if (file >= 0) remove_on_interruption(output_path, file);
  release_interruptions();
  if (file < 0) return Probe::refuses;
  // One byte, so that a file system with no room left is told as well as
  // one that is read-only or closed to this user.
  const char byte = 0;
  ptrdiff_t written;
  do written = write_file(file, &byte, 1);
  while (written < 0 && errno == EINTR);
  bool closed = close_file(file);
  hold_interruptions();
  remove_name(output_path);
  keep_on_interruption();
  release_interruptions();
  return written == 1 && closed ? Probe::takes_files : Probe::refuses;
}

}  // namespace

void prepare_output_directory(int input) {
  split_input_name();
  if (!is_device(input_identity.kind)) return;
  if (directory_on_input_device(DEVICE_OUTPUT_DIRECTORY, input) == SameMedium::yes) {
    write_message(
        "%s: won't write the blocks of `%s' into the current directory: it lies on "
        "that very device, whose sectors they would overwrite. Run it from a directory "
        "on another disk.\n",
        printable_name(program_name).text, printable_name(input_path).text);
    exit(1);
  }
  // Block 0 never exists: its name is made like every output's, in the same
  // directory and as long, and is free unless a user made it. Where it is
  // taken, the first output's own name is tried, and left alone if taken too.
  make_output_name(0);
  Probe probe = probe_output_path();
  make_output_name(1);
  if (probe == Probe::taken) probe = probe_output_path();
  if (probe == Probe::refuses) report_cannot_write();
}
