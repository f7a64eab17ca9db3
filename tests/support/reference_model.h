// SPDX-License-Identifier: MIT
// The whole run done the plain way, one bit at a time, straight from the
// tool's written rules: what the fast tool must match byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "build_config.h"

struct ReferenceOutput {
  std::string name;
  std::vector<uint8_t> bytes;
};

struct ReferenceRun {
  int status = 0;
  std::string messages;  // everything written to standard error
  std::vector<ReferenceOutput> outputs;  // in the order they were created
};

struct ReferenceSetup {
  std::string program = "selvmend";
  std::string input_name;  // the single argument
  bool long_names = true;  // the file system allows names over 12 characters
  int block_limit = SV_MAX_HANDLED_BLOCKS;  // the limit the tool was built with
};

// A run with one argument naming a readable file that holds `input`, read
// the same in both passes.
ReferenceRun reference_run(const ReferenceSetup &setup, const std::vector<uint8_t> &input);

// The same run on the file at input_path, which stands in for
// setup.input_name: bytes are read one fgetc at a time and each output is
// written next to the input through a one-byte buffer, one fputc per byte.
// The messages go to standard error. Returns the status; a failed read or
// write ends the process with status 1, as it ends the tool.
int reference_run_on_files(const ReferenceSetup &setup, const char *input_path);

// The name the rules give block_number's file.
std::string reference_output_name(const std::string &input_name, int block_number, bool long_names);
