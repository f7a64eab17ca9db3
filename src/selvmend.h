// SPDX-License-Identifier: MIT
// The run from start to end: checks the command line, scans, extracts.
#pragma once

// Returns the run's exit status, when the run does not end itself first.
int run_selvmend(int argc, char **argv);
