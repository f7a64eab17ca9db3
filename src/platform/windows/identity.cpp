// SPDX-License-Identifier: MIT
// What a file or a name is, from GetFileType and GetFileInformationByHandle:
// the volume's serial number and the file index tell two files apart, the
// size and the last write (in 100 ns steps) tell a file that changed.
#include <cerrno>
#include <io.h>

#include "platform/windows/windows_system.h"

namespace {

// FILETIME counts 100 ns steps from 1601; the identity counts from 1970.
constexpr int64_t STEPS_PER_SECOND = 10000000;
constexpr int64_t STEPS_FROM_1601_TO_1970 = INT64_C(116444736000000000);

void set_modified(const FILETIME &time, FileIdentity *identity) {
  int64_t steps = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                       time.dwLowDateTime) -
                  STEPS_FROM_1601_TO_1970;
  int64_t seconds = steps / STEPS_PER_SECOND;
  int64_t rest = steps % STEPS_PER_SECOND;
  if (rest < 0) {
    seconds--;
    rest += STEPS_PER_SECOND;
  }
  identity->modified_seconds = seconds;
  identity->modified_nanoseconds = static_cast<uint32_t>(rest * 100);
}

// A disk or volume opened by its device name answers the length query,
// which no file does.
bool is_disk(HANDLE handle) {
  GET_LENGTH_INFORMATION length;
  DWORD returned = 0;
  return DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                         &returned, nullptr) != 0;
}

}  // namespace

bool identify_handle(HANDLE handle, FileIdentity *identity) {
  *identity = FileIdentity{};
  SetLastError(NO_ERROR);
  DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    set_errno_from_last_error();
    return false;
  }
  if (type == FILE_TYPE_PIPE) {
    identity->kind = FileKind::pipe_or_socket;
    return true;
  }
  if (type == FILE_TYPE_CHAR) {
    identity->kind = FileKind::character_device;
    return true;
  }
  if (type != FILE_TYPE_DISK) {
    identity->kind = FileKind::other;
    return true;
  }
  // A disk or volume has no file index, nor a size that stat-like queries
  // tell; like a block device on POSIX it is known by its kind alone.
  if (is_disk(handle)) {
    identity->kind = FileKind::block_device;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(handle, &information) == 0) {
    set_errno_from_last_error();
    return false;
  }
  identity->device = information.dwVolumeSerialNumber;
  identity->file_number =
      (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  identity->size =
      (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  set_modified(information.ftLastWriteTime, identity);
  // Only a handle opened on the reparse point itself sees its attribute.
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    identity->kind = FileKind::symbolic_link;
  else if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    identity->kind = FileKind::directory;
  else
    identity->kind = FileKind::regular;
  return true;
}

bool identify_open_file(int file, FileIdentity *identity) {
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  return identify_handle(handle, identity);
}

bool identify_name(const char *name, bool follow_links, FileIdentity *identity) {
  WideName wide;
  if (!widen_name(name, &wide)) return false;
  // No access asked but the attributes: a file open elsewhere without
  // sharing can still be identified, and nothing is read. Directories open
  // only with backup semantics.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = CreateFileW(wide.text, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return false;
  }
  bool known = identify_handle(handle, identity);
  CloseHandle(handle);
  return known;
}
