// SPDX-License-Identifier: MIT
// The longest input the fuzzer tries, and so the longest seed; fuzz/run-fuzzer
// passes the same figure as -max_len. A KiB holds over a hundred markers, yet
// far fewer than the limit that ends a run through exit(), so every run
// returns. The random read sizes reach the edges of every delivery and the
// fuzz build's small channels overflow, so longer inputs would only be slower.
#pragma once

#include <cstddef>

constexpr size_t FUZZ_INPUT_LIMIT = 1024;
