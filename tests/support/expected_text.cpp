// SPDX-License-Identifier: MIT
// The tool's lines as the tests expect them.
#include "expected_text.h"

#include <cstdio>

#include "build_config.h"

// Builds the exact text a run should print: fixed lines are constants, numbered ones come from
// small builders, and whole_run_messages joins both in print order. Each piece carries its own
// newline, so plain concatenation is enough.
const std::string BANNER =
    "selvmend " SELVMEND_VERSION ": extracts blocks from damaged .slv files.\n";
const std::string SEARCHING = "selvmend: searching for block boundaries ...\n";
const std::string SPLITTING = "selvmend: splitting into blocks\n";
const std::string FINISHED = "selvmend: finished\n";

std::string block_line(int number, uint64_t first, uint64_t last, bool incomplete) {
  return "   block " + std::to_string(number) + " runs from " + std::to_string(first) + " to " +
         std::to_string(last) + (incomplete ? " (incomplete)\n" : "\n");
}

std::string writing_line(int number, const std::string &name) {
  return "   writing block " + std::to_string(number) + " to `" + name + "' ...\n";
}

std::string block_limit_lines(const std::string &input_name, int limit) {
  return "selvmend: `" + input_name + "' appears to contain more than " + std::to_string(limit) +
         " blocks\n"
         "selvmend: and cannot be handled.  To fix, increase\n"
         "selvmend: SV_MAX_HANDLED_BLOCKS in selvmend, and recompile.\n";
}

std::string whole_run_messages(const std::vector<std::pair<uint64_t, uint64_t>> &blocks,
                               const std::string &input_name) {
  // Kept apart because the tool lists all blocks before it writes the first.
  std::string listing = SEARCHING, writing;
  for (size_t i = 0; i < blocks.size(); i++) {
    int number = static_cast<int>(i) + 1;
    char prefix[16];
    // Block 7 of a.slv gives rec0007a.slv; 16 bytes hold even a ten-digit number.
    snprintf(prefix, sizeof prefix, "rec%04d", number);
    listing += block_line(number, blocks[i].first, blocks[i].second);
    // No .slv is added and the prefix goes first, so input_name needs that ending and no directory
    // to match reference_output_name.
    writing += writing_line(number, prefix + input_name);
  }
  return listing + SPLITTING + writing + FINISHED;
}

::testing::AssertionResult EndsWith(const std::string &text, const std::string &ending) {
  // The size test comes first: for a shorter text the unsigned subtraction would wrap and compare
  // would throw. An empty ending passes.
  if (text.size() >= ending.size() &&
      text.compare(text.size() - ending.size(), ending.size(), ending) == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the text\n" << text << "\ndoes not end with\n" << ending;
}
