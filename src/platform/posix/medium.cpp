// SPDX-License-Identifier: MIT
// Whether the outputs' directory lies on the disk being read, asked of
// Linux's stat, table of mounts and sysfs. Elsewhere only a directory whose
// file system is the input itself is told; the rest cannot be.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/device_stack.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/system_features.h"
#if SELVMEND_HAVE_SYS_SYSMACROS_H
#include <sys/sysmacros.h>
#endif

namespace {

// Room for a path under /sys/dev/block/ with a member's name in it.
constexpr size_t SYSFS_PATH_ROOM = 512;

DeviceNumber number_of(dev_t device) {
  return {static_cast<unsigned>(major(device)), static_cast<unsigned>(minor(device))};
}

// The device number a sysfs dev file holds, `path` taken from `directory`.
bool read_device_file_at(int directory, const char *path, DeviceNumber *device) {
  int file = openat(directory, path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  char text[32];
  ssize_t got = read(file, text, sizeof text - 1);
  close(file);
  if (got <= 0) return false;
  text[got] = '\0';
  return parse_device_number(text, device);
}

// Whether sysfs knows `device` as a block device.
bool known_block_device(DeviceNumber device) {
  char path[SYSFS_PATH_ROOM];
  snprintf(path, sizeof path, "/sys/dev/block/%u:%u", device.major, device.minor);
  struct stat found;
  return stat(path, &found) == 0 && S_ISDIR(found.st_mode);
}

int members_of(DeviceNumber device, DeviceNumber *members, int room, void * /*context*/) {
  if (!known_block_device(device)) return -1;
  char path[SYSFS_PATH_ROOM];
  snprintf(path, sizeof path, "/sys/dev/block/%u:%u/slaves", device.major, device.minor);
  DIR *directory = opendir(path);
  // A partition or a plain disk has no list of members at all.
  if (directory == nullptr) return errno == ENOENT ? 0 : -1;
  int count = 0;
  bool unanswered = false;
  for (struct dirent *entry = readdir(directory); entry != nullptr; entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    // Asked relative to the list, so that no path is cut short.
    char member[SYSFS_PATH_ROOM];
    int length = snprintf(member, sizeof member, "%s/dev", entry->d_name);
    if (count == room || length < 0 || static_cast<size_t>(length) >= sizeof member ||
        !read_device_file_at(dirfd(directory), member, &members[count]))
      unanswered = true;
    else
      count++;
  }
  closedir(directory);
  return unanswered ? -1 : count;
}

int whole_disk_of(DeviceNumber device, DeviceNumber *disk, void * /*context*/) {
  char path[SYSFS_PATH_ROOM];
  snprintf(path, sizeof path, "/sys/dev/block/%u:%u/partition", device.major, device.minor);
  if (access(path, F_OK) != 0) return errno == ENOENT ? 0 : -1;
  // A partition's directory sits in its disk's: the kernel takes the ..
  // from where the link leads.
  snprintf(path, sizeof path, "/sys/dev/block/%u:%u/../dev", device.major, device.minor);
  return read_device_file_at(AT_FDCWD, path, disk) ? 1 : -1;
}

// The mount `directory` lies in: by its mount id where the system reports
// one (a btrfs subvolume's st_dev names no mount), else by its st_dev.
int64_t mount_id_of(const char *directory) {
#if SELVMEND_HAVE_STATX_MNT_ID
  struct statx found;
  if (statx(AT_FDCWD, directory, 0, STATX_MNT_ID, &found) == 0 &&
      (found.stx_mask & STATX_MNT_ID) != 0)
    return static_cast<int64_t>(found.stx_mnt_id);
#else
  (void)directory;
#endif
  return -1;
}

// Overlays on overlays, at most; a deeper stack is not told.
constexpr int MOST_OVERLAYS = 4;

// What the table of mounts says of the mount `directory` lies in, whose
// file system's st_dev is `file_system`: its source and an overlay's upper
// directory, copied to `source` and `upper` of MOUNT_NAME_ROOM bytes.
bool find_mount(const char *directory, DeviceNumber file_system, char *source, char *upper) {
  int64_t mount_id = mount_id_of(directory);
  FILE *table = fopen("/proc/self/mountinfo", "re");
  if (table == nullptr) return false;
  static MountEntry entry;
  bool found = false;
  char *line = nullptr;
  size_t size = 0;
  while (getline(&line, &size, table) >= 0) {
    if (!parse_mount_line(line, &entry)) continue;
    bool match = mount_id >= 0 ? entry.mount_id == static_cast<uint64_t>(mount_id)
                               : entry.device_major == file_system.major &&
                                     entry.device_minor == file_system.minor;
    // A later mount covers an earlier one at the same place.
    if (match) {
      memcpy(source, entry.source, MOUNT_NAME_ROOM);
      memcpy(upper, entry.upper_directory, MOUNT_NAME_ROOM);
      found = true;
    }
  }
  free(line);
  fclose(table);
  return found;
}

// The block device that files made in `directory` are written to: the one
// its file system's st_dev names, or for a file system whose st_dev is no
// block device (btrfs, FUSE, overlays) the source of its mount when that is
// a block device, or for an overlay that of its upper directory.
bool written_device(const char *directory, DeviceNumber *device) {
  static char path[MOUNT_NAME_ROOM], source[MOUNT_NAME_ROOM], upper[MOUNT_NAME_ROOM];
  snprintf(path, sizeof path, "%s", directory);
  for (int overlays = 0; overlays <= MOST_OVERLAYS; overlays++) {
    struct stat at;
    if (stat(path, &at) != 0) return false;
    *device = number_of(at.st_dev);
    if (known_block_device(*device)) return true;
    if (!find_mount(path, *device, source, upper)) return false;
    struct stat at_source;
    if (source[0] == '/' && stat(source, &at_source) == 0 && S_ISBLK(at_source.st_mode)) {
      *device = number_of(at_source.st_rdev);
      return true;
    }
    if (upper[0] != '/') return false;
    memcpy(path, upper, sizeof path);
  }
  return false;
}

}  // namespace

SameMedium directory_on_input_device(const char *directory, int input) {
  struct stat read_from, written_to;
  if (fstat(input, &read_from) != 0) return SameMedium::unknown;
  // A character device's number is not a block device's, whatever it is.
  if (S_ISCHR(read_from.st_mode)) return SameMedium::unknown;
  if (!S_ISBLK(read_from.st_mode)) return SameMedium::no;
  if (stat(directory, &written_to) != 0) return SameMedium::unknown;
  if (written_to.st_dev == read_from.st_rdev) return SameMedium::yes;
  DeviceNumber top;
  if (!written_device(directory, &top)) return SameMedium::unknown;
  DeviceQuestions ask = {members_of, whole_disk_of, nullptr};
  switch (reaches_device(top, number_of(read_from.st_rdev), ask)) {
    case Reached::yes:
      return SameMedium::yes;
    case Reached::no:
      return SameMedium::no;
    case Reached::unknown:
      break;
  }
  return SameMedium::unknown;
}
