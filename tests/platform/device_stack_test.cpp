// SPDX-License-Identifier: MIT
// The block devices beneath a file system, walked over a made-up sysfs.
#include "platform/posix/device_stack.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// One device of a made-up system: what it is built on, and its whole disk
// when it is a partition. A device that is not listed is unknown to it.
struct Node {
  DeviceNumber device;
  std::vector<DeviceNumber> members;
  bool members_told;
  DeviceNumber disk;  // {0, 0}: not a partition
  bool disk_told;
};

const Node *find(const std::vector<Node> &nodes, DeviceNumber device) {
  for (const Node &n : nodes)
    if (n.device == device) return &n;
  return nullptr;
}

int members(DeviceNumber device, DeviceNumber *out, int room, void *context) {
  const Node *n = find(*static_cast<std::vector<Node> *>(context), device);
  if (n == nullptr || !n->members_told || static_cast<int>(n->members.size()) > room) return -1;
  for (size_t i = 0; i < n->members.size(); i++) out[i] = n->members[i];
  return static_cast<int>(n->members.size());
}

int whole_disk(DeviceNumber device, DeviceNumber *disk, void *context) {
  const Node *n = find(*static_cast<std::vector<Node> *>(context), device);
  if (n == nullptr || !n->disk_told) return -1;
  if (n->disk.major == 0 && n->disk.minor == 0) return 0;
  *disk = n->disk;
  return 1;
}

constexpr DeviceNumber SDA{8, 0}, SDA1{8, 1}, SDA2{8, 2}, SDB{8, 16}, SDB1{8, 17}, SDC{8, 32},
    MD0{9, 0}, DM0{253, 0}, DM1{253, 1}, NONE{0, 0};

// sda2 and sdb1 make the array md0; a mapping dm0 (say LVM) lies on md0,
// and dm1 (say an encrypted volume) on dm0. sda1 and sdc hold file systems
// of their own.
std::vector<Node> machine() {
  return {
      {SDA, {}, true, NONE, true},           {SDA1, {}, true, SDA, true},
      {SDA2, {}, true, SDA, true},           {SDB, {}, true, NONE, true},
      {SDB1, {}, true, SDB, true},           {SDC, {}, true, NONE, true},
      {MD0, {SDA2, SDB1}, true, NONE, true}, {DM0, {MD0}, true, NONE, true},
      {DM1, {DM0}, true, NONE, true},
  };
}

TEST(DeviceStack, ReachesEveryDeviceBeneathAFileSystemAndNoOther) {
  struct Case {
    DeviceNumber top, target;
    Reached expected;
  };
  const Case cases[] = {
      // The file system's own device, the whole disk of its partition, and
      // not another partition of that disk.
      {SDA2, SDA2, Reached::yes},
      {SDA2, SDA, Reached::yes},
      {SDA2, SDA1, Reached::no},
      // A file system on the whole disk holds no partition.
      {SDA, SDA1, Reached::no},
      {SDC, SDA, Reached::no},
      // One mapping down, the array, a member of it three levels down and
      // its whole disk; nothing beside them.
      {DM1, DM0, Reached::yes},
      {DM1, MD0, Reached::yes},
      {DM1, SDB1, Reached::yes},
      {DM1, SDB, Reached::yes},
      {DM1, SDA, Reached::yes},
      {DM1, SDA1, Reached::no},
      {DM1, SDC, Reached::no},
      // What lies on a device is not beneath it.
      {MD0, DM0, Reached::no},
  };
  std::vector<Node> nodes = machine();
  DeviceQuestions ask{members, whole_disk, &nodes};
  for (const Case &c : cases)
    EXPECT_EQ(reaches_device(c.top, c.target, ask), c.expected)
        << c.top.major << ":" << c.top.minor << " over " << c.target.major << ":" << c.target.minor;
}

TEST(DeviceStack, AQuestionUnansweredMakesNoIntoUnknownButLeavesYes) {
  std::vector<Node> nodes = machine();
  DeviceQuestions ask{members, whole_disk, &nodes};
  for (Node &n : nodes)
    if (n.device == SDB1) n.disk_told = false;
  EXPECT_EQ(reaches_device(DM1, SDC, ask), Reached::unknown);
  EXPECT_EQ(reaches_device(DM1, SDA, ask), Reached::yes);
  EXPECT_EQ(reaches_device(DM1, SDB1, ask), Reached::yes);
  // A device the system knows nothing of.
  EXPECT_EQ(reaches_device(DeviceNumber{0, 45}, SDA, ask), Reached::unknown);
  EXPECT_EQ(reaches_device(SDA1, SDA1, ask), Reached::yes);
  for (Node &n : nodes)
    if (n.device == MD0) n.members_told = false;
  EXPECT_EQ(reaches_device(DM1, SDA, ask), Reached::unknown);
}

// Devices that (wrongly) list each other, and a stack deeper than any real
// one, end the walk rather than loop or overrun.
TEST(DeviceStack, AWalkEndsOnLoopsAndOnStacksTooDeep) {
  std::vector<Node> loop = {{DM0, {DM1}, true, NONE, true}, {DM1, {DM0}, true, NONE, true}};
  DeviceQuestions ask_loop{members, whole_disk, &loop};
  EXPECT_EQ(reaches_device(DM0, SDA, ask_loop), Reached::no);
  EXPECT_EQ(reaches_device(DM0, DM1, ask_loop), Reached::yes);

  std::vector<Node> deep;
  for (unsigned i = 0; i < 1000; i++) deep.push_back({{253, i}, {{253, i + 1}}, true, NONE, true});
  DeviceQuestions ask_deep{members, whole_disk, &deep};
  EXPECT_EQ(reaches_device({253, 0}, SDA, ask_deep), Reached::unknown);
  EXPECT_EQ(reaches_device({253, 0}, {253, 5}, ask_deep), Reached::yes);
}

TEST(DeviceStack, ReadsADeviceNumberAsSysfsWritesIt) {
  DeviceNumber d{};
  ASSERT_TRUE(parse_device_number("8:2\n", &d));
  EXPECT_TRUE(d == SDA2);
  ASSERT_TRUE(parse_device_number("259:1048575", &d));
  EXPECT_EQ(d.major, 259u);
  EXPECT_EQ(d.minor, 1048575u);
  ASSERT_TRUE(parse_device_number("4294967295:0", &d));
  EXPECT_EQ(d.major, 4294967295u);
  for (const char *bad : {"", "8", "8:", ":2", "8:2x", "8:2\n\n", "-8:2", "8 :2", "4294967296:0",
                          "99999999999999999999:1"})
    EXPECT_FALSE(parse_device_number(bad, &d)) << bad;
}

}  // namespace
