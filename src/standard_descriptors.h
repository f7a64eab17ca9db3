// SPDX-License-Identifier: MIT
// Standard input, output and error kept on their descriptors for the run.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the run opens later lands there: a report written to a closed
// standard error would otherwise go into a recovered file. False when
// /dev/null cannot be opened.
bool fill_closed_standard_descriptors();
