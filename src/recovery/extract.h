// SPDX-License-Identifier: MIT
// The second pass: writes every listed block as a one-block stream of its own.
#pragma once

// Reads input_path again; ends the run itself on every failure and returns
// after the last block has been written.
void extract();
