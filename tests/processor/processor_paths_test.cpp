// SPDX-License-Identifier: MIT
// The run-time choice: scalar can always be forced, and the default is the
// widest path the processor offers, for the search and the copy alike.
#include "processor/processor_paths.h"

#include <gtest/gtest.h>

#include "processor_paths_here.h"

namespace {

TEST(ProcessorPaths, ScalarIsAlwaysThereAndTheDefaultIsTheWidestOffered) {
  std::vector<ProcessorPath> paths = processor_paths_here();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), ProcessorPath::scalar);
  ASSERT_TRUE(select_processor_path(paths.back()));
  PathFunctions widest = path_functions();
  ASSERT_TRUE(select_processor_path(ProcessorPath::fastest));
  EXPECT_EQ(path_functions().find_marker, widest.find_marker);
  EXPECT_EQ(path_functions().copy_shifted, widest.copy_shifted);
  ASSERT_TRUE(select_processor_path(ProcessorPath::scalar));
  EXPECT_NE(paths.size() > 1 ? path_functions().find_marker : nullptr, widest.find_marker);
  select_processor_path(ProcessorPath::fastest);
}

}  // namespace
