// SPDX-License-Identifier: MIT
// The lines the tool prints, as the tests expect them, in one place; and a
// check of how a text ends that says what differs when it fails.
#pragma once

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

extern const std::string BANNER;
extern const std::string SEARCHING;
extern const std::string SPLITTING;
extern const std::string FINISHED;

// "   block N runs from F to L", with " (incomplete)" for a cut-off last one.
std::string block_line(int number, uint64_t first, uint64_t last, bool incomplete = false);

// "   writing block N to `NAME' ...".
std::string writing_line(int number, const std::string &name);

// The three lines that end a run with more markers than the tables hold.
std::string block_limit_lines(const std::string &input_name, int limit);

// Everything after the banner of a run that lists `blocks` and writes them
// all, from input_name in the current directory (names rec0001... to
// rec9999...).
std::string whole_run_messages(const std::vector<std::pair<uint64_t, uint64_t>> &blocks,
                               const std::string &input_name);

// Passes when `text` ends with `ending`; else shows both, whatever their sizes.
::testing::AssertionResult EndsWith(const std::string &text, const std::string &ending);
