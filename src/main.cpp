// SPDX-License-Identifier: MIT
// The program's entry point; the run itself is run_selvmend's.
#include "selvmend.h"

int main(int argc, char **argv) { return run_selvmend(argc, argv); }
