// SPDX-License-Identifier: MIT
// The outputs' directory refused when it lies on the input's own device.
#include "recovery/output_place.h"

#include <cstdlib>

#include "formatted_write.h"
#include "platform/platform.h"
#include "printable_name.h"
#include "recovery/output_names.h"
#include "run_context.h"

void check_outputs_place(int input) {
  char directory[NAME_BUFFER_SIZE];
  // A file's outputs go beside it, onto free space of its file system that
  // is no part of it.
  if (!outputs_directory(directory, sizeof directory)) return;
  if (directory_on_input_device(directory, input) != SameMedium::yes) return;
  // Every block written there could land on sectors still to be read, and
  // overwrite blocks no second run could get back.
  write_message(
      "%s: won't write the blocks of `%s' into the current directory: it lies on "
      "that very device, whose sectors they would overwrite. Run it from a directory "
      "on another disk.\n",
      printable_name(program_name).text, printable_name(input_path).text);
  exit(1);
}
