// SPDX-License-Identifier: MIT
// The directory the outputs go to, checked before the scan: never on the
// medium being salvaged, whose free sectors the outputs would take.
#pragma once

// Ends the run, status 1, nothing scanned and nothing written, when the
// outputs' directory lies on the device open as `input`. Where the system
// cannot tell, the run goes on.
void check_outputs_place(int input);
