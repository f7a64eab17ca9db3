// SPDX-License-Identifier: MIT
// The block devices beneath a file system, walked through the questions the caller answers.
#include "platform/posix/device_stack.h"

namespace {

// More devices than any stack of mappings, arrays and partitions holds;
// beyond it the answer is unknown rather than a walk without end.
constexpr int MOST_DEVICES = 256;
// The most members of one device that are looked at.
constexpr int MOST_MEMBERS = 64;

bool seen(const DeviceNumber *found, int count, DeviceNumber device) {
  for (int i = 0; i < count; i++)
    if (found[i] == device) return true;
  return false;
}

}  // namespace

Reached reaches_device(DeviceNumber top, DeviceNumber target, const DeviceQuestions &ask) {
  // Every device found, in the order found; those before `next` have been asked about.
  DeviceNumber found[MOST_DEVICES];
  int count = 0, next = 0;
  bool unanswered = false;
  found[count++] = top;
  while (next < count) {
    DeviceNumber device = found[next++];
    if (device == target) return Reached::yes;
    DeviceNumber beneath[MOST_MEMBERS + 1];
    int members = ask.members(device, beneath, MOST_MEMBERS, ask.context);
    if (members < 0) {
      unanswered = true;
      members = 0;
    }
    int disks = ask.whole_disk(device, beneath + members, ask.context);
    if (disks < 0) {
      unanswered = true;
      disks = 0;
    }
    for (int i = 0; i < members + disks; i++) {
      if (seen(found, count, beneath[i])) continue;
      if (count == MOST_DEVICES) return Reached::unknown;
      found[count++] = beneath[i];
    }
  }
  return unanswered ? Reached::unknown : Reached::no;
}

bool parse_device_number(const char *text, DeviceNumber *device) {
  unsigned long long part[2] = {0, 0};
  for (int p = 0; p < 2; p++) {
    const char *start = text;
    while (*text >= '0' && *text <= '9' && part[p] <= 0xffffffffULL) {
      part[p] = part[p] * 10 + static_cast<unsigned long long>(*text - '0');
      text++;
    }
    if (text == start || part[p] > 0xffffffffULL) return false;
    if (p == 0 && *text++ != ':') return false;
  }
  if (*text == '\n') text++;
  if (*text != '\0') return false;
  device->major = static_cast<unsigned>(part[0]);
  device->minor = static_cast<unsigned>(part[1]);
  return true;
}
