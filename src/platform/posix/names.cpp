// SPDX-License-Identifier: MIT
// Names on a POSIX system: where a file's directory is, and how long its names may be.
#include <cstring>
#include <unistd.h>

#include "platform/platform.h"

// Only / separates components here: in A:data.slv or C:\backup\data.slv the
// other separators are part of a name in the current directory.
void directory_of(const char *path, char *directory, size_t room) {
  const char *last = strrchr(path, '/');
  size_t length = last == nullptr ? 0 : static_cast<size_t>(last - path) + 1;
  if (length == 0) {
    path = ".";
    length = 1;
  }
  if (length >= room) length = room - 1;
  memcpy(directory, path, length);
  directory[length] = '\0';
}

long longest_name_in(const char *directory) { return pathconf(directory, _PC_NAME_MAX); }

bool names_a_data_stream(const char * /*path*/) { return false; }

// A device's directory is /dev, which lives in memory: files made there are
// gone at the next boot, take the memory a salvage needs, and cannot be
// made by a user who reads disks through the disk group.
bool device_name_component(const char *path, bool is_device, size_t *start, size_t *length) {
  if (!is_device) return false;
  const char *last = strrchr(path, '/');
  *start = last == nullptr ? 0 : static_cast<size_t>(last - path) + 1;
  *length = strlen(path + *start);
  return true;
}
