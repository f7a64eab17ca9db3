// SPDX-License-Identifier: MIT
// The program's entry point; the run itself is run_selvmend's.
#include "platform/platform.h"
#include "selvmend.h"

int main(int argc, char **argv) {
  take_command_line(&argc, &argv);
  // Here rather than in the run, which the fuzzer and the tests also start
  // in processes whose signals are their own.
  catch_interruptions();
  return run_selvmend(argc, argv);
}
