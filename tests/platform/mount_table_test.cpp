// SPDX-License-Identifier: MIT
// Lines of Linux's table of mounts taken apart.
#include "platform/posix/mount_table.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(MountTable, ReadsTheMountItsDeviceAndItsSource) {
  struct Case {
    const char *line;
    uint32_t mount_id;
    unsigned major, minor;
    const char *mount_point;
    const char *source;
    const char *upper_directory;
  };
  const Case cases[] = {
      {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n", 36, 98,
       0, "/mnt2", "/dev/root", ""},
      // No optional field at all, and no newline; then no file system options either.
      {"29 1 254:0 / / rw,relatime - ext4 /dev/vda rw", 29, 254, 0, "/", "/dev/vda", ""},
      {"29 1 254:0 / / rw,relatime - ext4 /dev/vda", 29, 254, 0, "/", "/dev/vda", ""},
      // Several optional fields; a btrfs subvolume, whose st_dev is no block device.
      {"85 29 0:45 /@home /home rw shared:5 master:2 propagate_from:1 - btrfs /dev/nvme0n1p3 "
       "rw,subvol=/@home",
       85, 0, 45, "/home", "/dev/nvme0n1p3", ""},
      // Blanks, a tab and a backslash in names come escaped.
      {"101 29 0:52 / /media/My\\040Card\\011x\\134y rw - fuseblk /dev/sdb\\0401 rw", 101, 0, 52,
       "/media/My Card\tx\\y", "/dev/sdb 1", ""},
      // An overlay: its source is no device, its upper directory is where
      // its files go, wherever the option stands and whatever it holds.
      {"40 29 0:33 / /merged rw - overlay overlay rw,lowerdir=/l,upperdir=/u,workdir=/w", 40, 0, 33,
       "/merged", "overlay", "/u"},
      {"40 29 0:33 / /merged rw - overlay overlay upperdir=/var/a\\054b\\040c", 40, 0, 33,
       "/merged", "overlay", "/var/a,b c"},
      {"40 29 0:33 / /merged rw - overlay overlay rw,lowerdir=/l:/m,xupperdir=/x", 40, 0, 33,
       "/merged", "overlay", ""},
      // A backslash not followed by three octal digits stays as it is.
      {"41 29 0:34 / /a\\9b rw - tmpfs a\\04 rw", 41, 0, 34, "/a\\9b", "a\\04", ""},
      {"42 29 259:1048575 / /big rw - xfs /dev/nvme1n1p7 rw", 42, 259, 1048575, "/big",
       "/dev/nvme1n1p7", ""},
  };
  for (const Case &c : cases) {
    MountEntry entry{};
    ASSERT_TRUE(parse_mount_line(c.line, &entry)) << c.line;
    EXPECT_EQ(entry.mount_id, c.mount_id) << c.line;
    EXPECT_EQ(entry.device_major, c.major) << c.line;
    EXPECT_EQ(entry.device_minor, c.minor) << c.line;
    EXPECT_STREQ(entry.mount_point, c.mount_point) << c.line;
    EXPECT_STREQ(entry.source, c.source) << c.line;
    EXPECT_STREQ(entry.upper_directory, c.upper_directory) << c.line;
  }
}

TEST(MountTable, RefusesLinesOfAnotherForm) {
  std::string too_long =
      "43 29 8:1 / /" + std::string(MOUNT_NAME_ROOM, 'x') + " rw - ext4 /dev/sda1 rw";
  const char *lines[] = {
      "",
      "\n",
      "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 ext3 /dev/root rw",  // no separator
      "36 35 98:0 /mnt1 /mnt2 rw - ext3",  // no source
      "36 35 98 /mnt1 /mnt2 rw - ext3 /dev/root rw",  // no minor number
      "36 35 :0 /mnt1 /mnt2 rw - ext3 /dev/root rw",
      "x 35 98:0 /mnt1 /mnt2 rw - ext3 /dev/root rw",
      "36  35 98:0 /mnt1 /mnt2 rw - ext3 /dev/root rw",  // an empty field
      "36 35 98:0 /mnt1",
      "36 35 98:4294967296 /mnt1 /mnt2 rw - ext3 /dev/root rw",  // past 32 bits
      too_long.c_str(),
  };
  for (const char *line : lines) {
    MountEntry entry{};
    EXPECT_FALSE(parse_mount_line(line, &entry)) << line;
  }
}

}  // namespace
