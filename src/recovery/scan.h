// SPDX-License-Identifier: MIT
// The first pass: finds every marker, cuts the input into segments at them,
// lists each segment long enough to be a block and fills the block list.
#pragma once

// Reads input_path; ends the run itself on every failure.
void scan();
