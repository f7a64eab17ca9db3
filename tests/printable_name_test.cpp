// SPDX-License-Identifier: MIT
// The printable form of names: control bytes as octal escapes, every other byte kept.
#include "printable_name.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(PrintableName, WritesControlBytesInOctalAndKeepsEveryOtherByte) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"", ""},
      {"damaged.slv", "damaged.slv"},
      {"x\x1b[1A\x1b[2K\rfake line.slv", "x\\033[1A\\033[2K\\015fake line.slv"},
      {"new\nline", "new\\012line"},
      {"tab\there", "tab\\011here"},
      {"del\x7f", "del\\177"},
      {"\x01\x1f", "\\001\\037"},
      {" ~", " ~"},  // the first and last bytes that print
      {"C:\\backup\\data.slv", "C:\\backup\\data.slv"},  // a backslash stays a separator
      {"d\xc3\xa5ta \xe2\x82\xac.slv", "d\xc3\xa5ta \xe2\x82\xac.slv"},  // UTF-8
      {"\x80\x9b\xff", "\x80\x9b\xff"},  // C1 and other high bytes, valid UTF-8 or not
  };
  for (const Case &c : cases) EXPECT_EQ(printable_name(c.name.c_str()).text, c.shown) << c.shown;
}

// The longest name a run keeps, every byte escaped, fits whole; anything
// longer is cut at a whole escape, never in the middle of one.
TEST(PrintableName, HoldsTheLongestNameFullyEscapedAndCutsLongerOnesAtAWholeByte) {
  std::string escapes;
  for (int i = 0; i < NAME_BUFFER_SIZE - 1; i++) escapes += "\\033";
  EXPECT_EQ(printable_name(std::string(NAME_BUFFER_SIZE - 1, '\x1b').c_str()).text, escapes);
  EXPECT_EQ(printable_name(std::string(2000, '\x1b').c_str()).text, escapes);
  EXPECT_EQ(printable_name(std::string(2000, 'a').c_str()).text,
            std::string(PRINTABLE_NAME_SIZE - 1, 'a'));
  std::string mixed = "a" + std::string(1000, '\t');
  std::string shown = printable_name(mixed.c_str()).text;
  EXPECT_EQ(shown.size(), PRINTABLE_NAME_SIZE - 4u);  // 'a' and 258 escapes; a 259th would not fit
  EXPECT_EQ(shown.substr(shown.size() - 4), "\\011");
}

}  // namespace
