// SPDX-License-Identifier: MIT
// What the system's table of mounts says of one mount, read from a line of
// Linux's /proc/self/mountinfo. No system call: the caller reads the lines.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for a mount point or a source, unescaped, with its terminator; a
// longer one makes its line unreadable, and that mount is not told.
constexpr size_t MOUNT_NAME_ROOM = 4096;

struct MountEntry {
  uint32_t mount_id;
  uint32_t device_major;  // the file system's device, as stat reports it
  uint32_t device_minor;
  char mount_point[MOUNT_NAME_ROOM];
  char source[MOUNT_NAME_ROOM];  // what was mounted: /dev/sda2, or a word (overlay, tmpfs)
  // An overlay's upper directory, where the files made in it are written;
  // empty for every other file system.
  char upper_directory[MOUNT_NAME_ROOM];
};

// Fills `entry` from one line (its newline optional): "36 35 98:0 /root
// /mnt rw master:1 - ext3 /dev/root rw". Escaped bytes (\040 for a blank,
// \054 for a comma in an option) come out as themselves. False when the
// line is not of that form.
bool parse_mount_line(const char *line, MountEntry *entry);
