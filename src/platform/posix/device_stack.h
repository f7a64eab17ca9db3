// SPDX-License-Identifier: MIT
// Which block devices a file system's writes reach: its own device, the
// devices it is built on (a mapping's or an array's members, found as
// Linux's sysfs lists them in /sys/dev/block/MAJ:MIN/slaves/), and the
// whole disk of each partition among them. The walk asks its questions of
// the caller, so that it makes no system call itself.
#pragma once

struct DeviceNumber {
  unsigned major;
  unsigned minor;
};

inline bool operator==(DeviceNumber a, DeviceNumber b) {
  return a.major == b.major && a.minor == b.minor;
}

// The questions the walk asks about one device. Each answers how many
// devices it wrote (at most `room`), or -1 when the system will not tell.
struct DeviceQuestions {
  // The devices `device` is built on.
  int (*members)(DeviceNumber device, DeviceNumber *members, int room, void *context);
  // The whole disk, when `device` is a partition: 1 and *disk, or 0.
  int (*whole_disk)(DeviceNumber device, DeviceNumber *disk, void *context);
  void *context;
};

enum class Reached { no, yes, unknown };

// Whether writes to `top` can reach `target`: yes when `target` is `top` or
// any device beneath it; unknown when a question on the way went unanswered
// (or the stack is deeper than any real one) and nothing said yes.
Reached reaches_device(DeviceNumber top, DeviceNumber target, const DeviceQuestions &ask);

// "8:2\n", as a sysfs dev file holds it; false for anything else.
bool parse_device_number(const char *text, DeviceNumber *device);
