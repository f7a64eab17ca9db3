// SPDX-License-Identifier: MIT
// The run-time choice, in a program of its own so that the first call comes
// before anything forces a path: which paths this build offers, and which
// one the tool runs unasked, both against what the build's option and the
// processor itself say rather than what the choosing code says.
#include "processor/processor_paths.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <vector>

#include "build_config.h"
#include "processor_paths_here.h"

namespace {

// What path_functions() gave before anything had asked for a path.
PathFunctions unasked;

// The paths this build should offer on this processor, narrowest first.
std::vector<ProcessorPath> paths_expected() {
  std::vector<ProcessorPath> paths = {ProcessorPath::scalar};
#if SELVMEND_VECTOR_PATHS && (defined(__x86_64__) || defined(__i386__))
  bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  if (__builtin_cpu_supports("avx2")) paths.push_back(ProcessorPath::avx2);
  if (avx512) paths.push_back(ProcessorPath::avx512);
  if (avx512 && __builtin_cpu_supports("avx512vbmi")) paths.push_back(ProcessorPath::avx512vbmi);
#elif SELVMEND_VECTOR_PATHS && defined(__aarch64__) && defined(__ARM_NEON) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  paths.push_back(ProcessorPath::neon);
#endif
  return paths;
}

const char *const BUILD = SELVMEND_VECTOR_PATHS ? "in a build with its vector paths"
                                                : "in a build with the portable paths alone";

TEST(ProcessorPaths, OffersExactlyWhatTheBuildAndTheProcessorAllowEachWithItsOwnSearch) {
  std::vector<ProcessorPath> expected = paths_expected();
  std::set<size_t (*)(const unsigned char *, size_t, size_t, unsigned *)> searches;
  for (ProcessorPath path : {ProcessorPath::scalar, ProcessorPath::avx2, ProcessorPath::avx512,
                             ProcessorPath::avx512vbmi, ProcessorPath::neon}) {
    bool offered = std::find(expected.begin(), expected.end(), path) != expected.end();
    EXPECT_EQ(select_processor_path(path), offered) << path_name(path) << ", " << BUILD;
    if (offered && select_processor_path(path)) {
      EXPECT_TRUE(searches.insert(path_functions().find_marker).second)
          << path_name(path) << " runs another path's search";
    }
  }
  select_processor_path(ProcessorPath::fastest);
}

TEST(ProcessorPaths, RunsTheWidestOfferedUnaskedAndAfterGoingBackToTheFastest) {
  std::vector<ProcessorPath> expected = paths_expected();
  ASSERT_TRUE(select_processor_path(expected.back()));
  EXPECT_EQ(unasked.find_marker, path_functions().find_marker)
      << "unasked, not " << path_name(expected.back()) << ", " << BUILD;
  EXPECT_EQ(unasked.copy_shifted, path_functions().copy_shifted)
      << "unasked, not " << path_name(expected.back()) << ", " << BUILD;
  for (ProcessorPath path : expected) {
    ASSERT_TRUE(select_processor_path(path));
    ASSERT_TRUE(select_processor_path(ProcessorPath::fastest));
    EXPECT_EQ(path_functions().find_marker, unasked.find_marker) << "after " << path_name(path);
    EXPECT_EQ(path_functions().copy_shifted, unasked.copy_shifted) << "after " << path_name(path);
  }
}

}  // namespace

int main(int argc, char **argv) {
  // First, before any test can force a path.
  unasked = path_functions();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
