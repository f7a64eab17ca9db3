// SPDX-License-Identifier: MIT
// The run from start to end: banner, command line, scan, extraction and exit status.
#include "selvmend.h"

#include <cstring>

#include "build_config.h"
#include "formatted_write.h"
#include "platform/platform.h"
#include "printable_name.h"
#include "recovery/block_list.h"
#include "recovery/extract.h"
#include "recovery/scan.h"
#include "run_context.h"

int run_selvmend(int argc, char **argv) {
  // Before anything else is opened. There is no message for a missing
  // /dev/null: standard error may be the descriptor that is closed.
  if (!fill_closed_standard_descriptors()) return 1;
  const char *invoked = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  size_t kept = strnlen(invoked, NAME_BUFFER_SIZE - 1);
  memcpy(program_name, invoked, kept);
  program_name[kept] = '\0';
  input_path[0] = '\0';
  output_path[0] = '\0';
  prepare_process();

  write_message("selvmend " SELVMEND_VERSION ": extracts blocks from damaged .slv files.\n");
  PrintableName program = printable_name(program_name);
  if (argc != 2) {
    write_message("%s: usage is `%s damaged_file_name'.\n", program.text, program.text);
    write_message("\trestrictions on size of recovered file: None\n");
    return 1;
  }
  size_t length = strlen(argv[1]);
  if (length >= MAX_INPUT_NAME_LENGTH) {
    write_message("%s: supplied filename is suspiciously (>= %d chars) long.  Bye!\n", program.text,
                  static_cast<int>(length));
    return 1;
  }
  memcpy(input_path, argv[1], length + 1);
  // Its outputs would be made inside the file that holds it.
  if (names_a_data_stream(input_path)) {
    write_message("%s: `%s' names a data stream inside a file; give the name of a file.\n",
                  program.text, printable_name(input_path).text);
    return 1;
  }

  scan();
  if (block_count < 1) {
    write_message("%s: sorry, I couldn't find any block boundaries.\n", program.text);
    return 1;
  }
  extract();
  return 0;
}
