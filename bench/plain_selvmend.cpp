// SPDX-License-Identifier: MIT
// The whole run done the plain way, for speed comparisons: one take_bit per
// bit through a byte stream and one-byte output buffers, as the reference
// model does it, on real files.
//
//   plain_selvmend FILE
#include <cstdio>
#include <unistd.h>

#include "reference_model.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s damaged_file_name\n", argc > 0 ? argv[0] : "plain_selvmend");
    return 1;
  }
  ReferenceSetup setup;
  setup.program = argv[0];
  setup.input_name = argv[1];
  // As the tool decides it: short names unless the file system is known to allow long ones.
  setup.long_names = pathconf(argv[1], _PC_NAME_MAX) > 12;
  setup.block_limit = SV_MAX_HANDLED_BLOCKS;
  return reference_run_on_files(setup, argv[1]);
}
