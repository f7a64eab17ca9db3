// SPDX-License-Identifier: MIT
// Where the outputs go, made sure of before the scan: a device's scan can
// take hours, and must not end in a refusal that could have come first.
#pragma once

// Splits the input name for the outputs (split_input_name), and for a
// device input, open as `input`: ends the run when the directory the
// outputs go to lies on that device, whose sectors they would overwrite,
// and when that directory takes no new file. Nothing is scanned or left
// written then.
void prepare_output_directory(int input);
