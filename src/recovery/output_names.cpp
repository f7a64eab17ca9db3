// SPDX-License-Identifier: MIT
// The recovered files' names: the input's directory and name with the block number in front.
#include "recovery/output_names.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "recovery/input_file.h"
#include "run_context.h"
#include "stream_format.h"

namespace {

// File systems with names this short get the shorter number prefix.
constexpr long SHORT_NAME_LIMIT = 12;

// Where the input's directory may end, whatever system its name comes from:
// `/`, `\` and a drive's colon (A:data.slv). Any colon is taken, which is
// safe because a name with a data stream's colon (data.slv:part) was refused
// before: on Windows every colon left is a drive's, and elsewhere a colon is
// an ordinary character, so that the block number put after it leaves the
// output in the input's directory all the same.
bool is_slash_or_colon(char c) { return c == '/' || c == '\\' || c == ':'; }

bool ends_in_extension(const char *name) {
  size_t length = strlen(name);
  return length > STREAM_EXTENSION_LENGTH &&
         strcmp(name + length - STREAM_EXTENSION_LENGTH, STREAM_EXTENSION) == 0;
}

// Whether the file system takes names longer than SHORT_NAME_LIMIT; told
// once for the whole run.
bool long_names = true;

// The outputs' directory, the first directory_length bytes of input_path,
// and their base name, base_name_length bytes from base_name_offset: the
// input's own, or for a device the current directory and the component
// that names it.
int directory_length;
int base_name_length;

}  // namespace

long (*name_max_of)(const char *directory) = longest_name_in;

void split_input_name() {
  char directory[NAME_BUFFER_SIZE];
  size_t start, length;
  if (device_name_component(input_path, is_device(input_identity.kind), &start, &length)) {
    // Not beside the device: \\.\rec0001PhysicalDrive1.slv names no file,
    // and /dev/rec0001sdb.slv one in memory.
    base_name_offset = static_cast<int>(start);
    base_name_length = static_cast<int>(length);
    directory_length = 0;
    snprintf(directory, sizeof directory, ".");
  } else {
    base_name_offset = 0;
    for (int i = 0; input_path[i] != '\0'; i++)
      if (is_slash_or_colon(input_path[i])) base_name_offset = i + 1;
    base_name_length = static_cast<int>(strlen(input_path + base_name_offset));
    directory_length = base_name_offset;
    directory_of(input_path, directory, sizeof directory);
  }
  // Asked of the directory the outputs land in, not of the input: a link to
  // the input may lead to a file system that allows longer names. Asked
  // once: should the directory go while blocks are written, later names
  // would take the other form.
  long_names = name_max_of(directory) > SHORT_NAME_LIMIT;
}

void make_output_name(int block_number) {
  char number_field[16];
  snprintf(number_field, sizeof number_field, long_names ? "rec%4d" : "r%4d", block_number);
  for (char *c = number_field; *c != '\0'; c++)
    if (*c == ' ') *c = '0';
  snprintf(output_path, NAME_BUFFER_SIZE, "%.*s%s%.*s", directory_length, input_path, number_field,
           base_name_length, input_path + base_name_offset);
  if (!ends_in_extension(output_path)) {
    size_t length = strlen(output_path);
    snprintf(output_path + length, NAME_BUFFER_SIZE - length, "%s", STREAM_EXTENSION);
  }
}
