// SPDX-License-Identifier: MIT
// The longest name a directory's file system takes, asked of the system and tried out there.
#include <cerrno>
#include <gtest/gtest.h>
#include <string>

#include "platform/platform.h"
#include "test_files.h"

namespace {

// Where the answer decides the names of the outputs: a name of exactly
// that length can be made in the directory, one character more cannot.
TEST(LongestName, ANameOfThatLengthIsMadeAndOneLongerIsNot) {
  TempDir dir;
  long longest = longest_name_in(dir.path.c_str());
  ASSERT_GT(longest, 12);
#ifdef _WIN32
  // The whole path is longer than MAX_PATH, which only this form passes.
  const std::string folder = "\\\\?\\" + dir.path + "\\";
#else
  const std::string folder = dir.path + "/";
#endif
  for (long length : {longest, longest + 1}) {
    std::string name = folder + std::string(static_cast<size_t>(length), 'n');
    errno = 0;
    int file = create_new_file(name.c_str());
    if (length == longest) {
      EXPECT_GE(file, 0) << "a name of " << length << " characters, errno " << errno;
    } else {
      EXPECT_EQ(file, -1) << "a name of " << length << " characters";
#ifndef _WIN32
      // (Windows' own error for it differs from one version to the next.)
      EXPECT_EQ(errno, ENAMETOOLONG);
#endif
    }
    if (file >= 0) {
      EXPECT_TRUE(close_file(file));
    }
  }
}

}  // namespace
