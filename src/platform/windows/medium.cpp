// SPDX-License-Identifier: MIT
// Whether a directory lies on the disk or volume being read, on Windows:
// the sectors of the directory's volume (its extents on their disks) against
// the input's own, as the system reports each.
#include "platform/windows/medium.h"

#include <cstring>

namespace {

bool overlaps(const DiskExtent &a, const DiskExtent &b) {
  return a.disk == b.disk && a.offset < b.offset + b.length && b.offset < a.offset + a.length;
}

// The place of the volume that holds `directory`; false when the system
// does not say which volume that is (a network share, say).
bool directory_place(const char *directory, DevicePlace *place) {
  WideName wide;
  if (!widen_name(directory, &wide)) return false;
  // The mount point the directory is under (C:\, or a folder a volume is
  // mounted on), then the name of the volume mounted there.
  static wchar_t mount_point[WIDE_NAME_ROOM];
  static wchar_t volume[WIDE_NAME_ROOM];
  if (GetVolumePathNameW(wide.text, mount_point, WIDE_NAME_ROOM) == 0 ||
      GetVolumeNameForVolumeMountPointW(mount_point, volume, WIDE_NAME_ROOM) == 0)
    return false;
  // \\?\Volume{...}\ names its root directory; the volume itself has no
  // closing separator.
  size_t length = wcslen(volume);
  if (length > 0 && volume[length - 1] == L'\\') volume[length - 1] = L'\0';
  return volume_place(volume, place);
}

}  // namespace

void ask_device_place(HANDLE handle, DevicePlace *place) {
  *place = DevicePlace{};
  // Room for a volume on many disks; a volume that needs more is no
  // reported extents, and the run goes on.
  alignas(VOLUME_DISK_EXTENTS) unsigned char
      record[sizeof(VOLUME_DISK_EXTENTS) + (MOST_EXTENTS - 1) * sizeof(DISK_EXTENT)];
  DWORD returned = 0;
  if (device_control(handle, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, record,
                     sizeof record, &returned, nullptr) != 0) {
    const auto *extents = reinterpret_cast<const VOLUME_DISK_EXTENTS *>(record);
    DWORD count = extents->NumberOfDiskExtents;
    for (DWORD i = 0; i < count && i < MOST_EXTENTS; i++) {
      const DISK_EXTENT &e = extents->Extents[i];
      // An extent that makes no sense makes the whole answer none: the
      // rest alone could say `no` for a volume that shares sectors.
      if (e.StartingOffset.QuadPart < 0 || e.ExtentLength.QuadPart <= 0) {
        place->extent_count = 0;
        break;
      }
      place->extents[place->extent_count++] = {e.DiskNumber,
                                               static_cast<uint64_t>(e.StartingOffset.QuadPart),
                                               static_cast<uint64_t>(e.ExtentLength.QuadPart)};
    }
  }
  STORAGE_DEVICE_NUMBER number;
  if (device_control(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                     &returned, nullptr) != 0 &&
      number.DeviceType == FILE_DEVICE_DISK) {
    place->numbered = true;
    place->disk = number.DeviceNumber;
    // A whole disk is partition 0; a device that cannot be partitioned says
    // -1, and is whole too.
    place->partition =
        number.PartitionNumber == static_cast<DWORD>(-1) ? 0 : number.PartitionNumber;
  }
}

bool ask_volume_place(const wchar_t *volume, DevicePlace *place) {
  // No access is asked: the queries need none, and any user may make them.
  HANDLE handle = open_wide_name(volume, 0, OPEN_EXISTING, 0);
  if (handle == INVALID_HANDLE_VALUE) return false;
  ask_device_place(handle, place);
  CloseHandle(handle);
  return true;
}

BOOL(WINAPI *device_control)
(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) = DeviceIoControl;
bool (*volume_place)(const wchar_t *volume, DevicePlace *place) = ask_volume_place;
void (*input_place)(HANDLE input, DevicePlace *place) = ask_device_place;

SameMedium judge_medium(const DevicePlace &directory, const DevicePlace &input) {
  // A volume lies on at least one extent: none reported is no answer.
  if (input.extent_count > 0) {
    if (directory.extent_count == 0) return SameMedium::unknown;
    for (size_t i = 0; i < input.extent_count; i++)
      for (size_t j = 0; j < directory.extent_count; j++)
        if (overlaps(input.extents[i], directory.extents[j])) return SameMedium::yes;
    return SameMedium::no;
  }
  if (!input.numbered) return SameMedium::unknown;
  if (input.partition == 0) {
    // A whole disk: the directory's volume must lie elsewhere entirely.
    if (directory.extent_count > 0) {
      for (size_t j = 0; j < directory.extent_count; j++)
        if (directory.extents[j].disk == input.disk) return SameMedium::yes;
      return SameMedium::no;
    }
    if (!directory.numbered) return SameMedium::unknown;
    return directory.disk == input.disk ? SameMedium::yes : SameMedium::no;
  }
  // A partition that is not a volume: the volume on that very partition.
  bool on_its_disk = directory.extent_count == 0;
  for (size_t j = 0; j < directory.extent_count; j++)
    if (directory.extents[j].disk == input.disk) on_its_disk = true;
  if (!on_its_disk) return SameMedium::no;
  if (!directory.numbered) return SameMedium::unknown;
  return directory.disk == input.disk && directory.partition == input.partition ? SameMedium::yes
                                                                                : SameMedium::no;
}

SameMedium directory_on_input_device(const char *directory, int input) {
  // Asked of a device alone, by its kind or its name: wine opens a name in
  // the device namespace as the file it maps it to.
  HANDLE handle = handle_of(input);
  if (handle == INVALID_HANDLE_VALUE) return SameMedium::unknown;
  int error = errno;
  DevicePlace outputs, read;
  SameMedium answer = SameMedium::unknown;
  if (directory_place(directory, &outputs)) {
    input_place(handle, &read);
    answer = judge_medium(outputs, read);
  }
  errno = error;
  return answer;
}
