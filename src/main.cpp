// SPDX-License-Identifier: MIT
// The program's entry point; the run itself is run_selvmend's.
#include "platform/platform.h"
#include "selvmend.h"

int main(int argc, char **argv) {
  take_command_line(&argc, &argv);
  return run_selvmend(argc, argv);
}
