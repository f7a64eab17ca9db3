// SPDX-License-Identifier: MIT
// Words are read most significant byte first on every machine: a load in
// the machine's own order would pass on one kind of machine and fail here on
// the other.
#include "byte_order.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteOrder, TheFirstByteIsTheMostSignificantWhateverTheMachine) {
  const unsigned char bytes[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0x17, 0x72, 0xff};
  EXPECT_EQ(load_big_endian64(bytes), 0x3141592653591772u);
  EXPECT_EQ(load_big_endian64(bytes + 1), 0x41592653591772ffu);
  EXPECT_EQ(load_big_endian32(bytes), 0x31415926u);
  EXPECT_EQ(load_big_endian32(bytes + 5), 0x591772ffu);
}

}  // namespace
