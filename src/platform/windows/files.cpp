// SPDX-License-Identifier: MIT
// Files on Windows: opened through the wide API and handed to the C library
// as descriptors in binary mode, so that no byte is translated (0x1a, CR LF)
// and errno carries every failure to the reports; told apart by volume
// serial number and file index; outputs created new, never through a link.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

#include "platform/windows/windows_system.h"

namespace {

// A descriptor for `handle`, which it then owns; -1 when there is none.
int descriptor_for(HANDLE handle, int mode) {
  int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), mode | _O_BINARY);
  if (file < 0) CloseHandle(handle);
  return file;
}

// One call moves at most INT_MAX bytes; the callers go round for the rest.
unsigned call_size(size_t size) { return static_cast<unsigned>(size > INT_MAX ? INT_MAX : size); }

bool is_directory(int file) {
  BY_HANDLE_FILE_INFORMATION information;
  auto handle = handle_of(file);
  return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &information) != 0 &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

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

// A disk or volume opened by its device name answers the length query.
bool is_disk(HANDLE handle) {
  GET_LENGTH_INFORMATION length;
  DWORD returned = 0;
  return DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                         &returned, nullptr) != 0;
}

// What the open `handle` is; false, errno set, when the system cannot tell.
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
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(handle, &information) == 0) {
    // A disk or volume opened by its device name has no file information;
    // like a block device on POSIX, it is known by its kind alone.
    DWORD error = GetLastError();
    if (is_disk(handle)) {
      identity->kind = FileKind::block_device;
      return true;
    }
    SetLastError(error);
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

}  // namespace

int open_input_file(const char *name) {
  // Shared every way: another program may have the input open, even for
  // writing, and the checks between the passes notice a change. A directory
  // opens too (with backup semantics), so that its read fails as it does on
  // POSIX. Opening a named pipe does not wait.
  HANDLE handle = open_name(name, GENERIC_READ, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  return descriptor_for(handle, _O_RDONLY);
}

bool identify_open_file(int file, FileIdentity *identity) {
  auto handle = handle_of(file);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  return identify_handle(handle, identity);
}

bool identify_name(const char *name, bool follow_links, FileIdentity *identity) {
  // No access asked but the attributes: a file open elsewhere without
  // sharing can still be identified, and nothing is read. Directories open
  // only with backup semantics.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = open_name(name, FILE_READ_ATTRIBUTES, OPEN_EXISTING, flags);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool known = identify_handle(handle, identity);
  CloseHandle(handle);
  return known;
}

bool remove_name(const char *name) {
  WideName wide;
  if (!widen_name(name, &wide)) return false;
  // Attributes of the name itself: a link's own, never its target's.
  DWORD attributes = GetFileAttributesW(wide.text);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    set_errno_from_last_error();
    return false;
  }
  BOOL removed;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      errno = EISDIR;
      return false;
    }
    // A junction or a directory link: the link goes, what it leads to
    // stays (an empty real directory could only be here after a race).
    removed = RemoveDirectoryW(wide.text);
  } else {
    // A file, a hard link of one (its other names keep the data) or a file
    // link, which goes itself.
    removed = DeleteFileW(wide.text);
  }
  if (!removed) set_errno_from_last_error();
  return removed != 0;
}

int create_new_file(const char *name) {
  // CREATE_NEW fails on anything at the name, a dangling link included,
  // and the reparse flag keeps it from ever following one. The default
  // security is what the system gives new files.
  HANDLE handle = open_name(name, GENERIC_WRITE, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  return descriptor_for(handle, _O_WRONLY);
}

ptrdiff_t read_file(int file, void *buffer, size_t size) {
  int got = _read(file, buffer, call_size(size));
  // POSIX says EISDIR for a directory; Windows' own answer (an invalid
  // function) would print another text than Linux does.
  if (got < 0 && is_directory(file)) errno = EISDIR;
  return got;
}

ptrdiff_t read_file_at(int file, void *buffer, size_t size, uint64_t offset) {
  // On a handle opened for synchronous use, ReadFile with an OVERLAPPED
  // reads at its offset and returns when done. At or past the end it either
  // succeeds with no byte or fails with ERROR_HANDLE_EOF; both are the end.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (ReadFile(handle_of(file), buffer, call_size(size), &got, &at) == 0) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    set_errno_from_last_error();
    return -1;
  }
  return static_cast<ptrdiff_t>(got);
}

ptrdiff_t write_file(int file, const void *buffer, size_t size) {
  // WriteFile itself: the C library's _write adds nothing to a binary
  // descriptor but its own reading of errors, and wine's takes a write that
  // fills the disk for a failure with EINVAL. Here it is a short write, as
  // on POSIX, and the next one fails with ERROR_DISK_FULL, which reads "No
  // space left on device" as on Linux.
  DWORD written = 0;
  if (WriteFile(handle_of(file), buffer, call_size(size), &written, nullptr) == 0) {
    set_errno_from_last_error();
    return -1;
  }
  return static_cast<ptrdiff_t>(written);
}

bool close_file(int file) { return _close(file) == 0; }

uint64_t device_size(int file) {
  auto handle = handle_of(file);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  GET_LENGTH_INFORMATION length;
  DWORD returned = 0;
  if (DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                      &returned, nullptr) != 0)
    return length.Length.QuadPart > 0 ? static_cast<uint64_t>(length.Length.QuadPart) : 0;
  // Whatever else tells its size to a seek to its end.
  int64_t here = _lseeki64(file, 0, SEEK_CUR);
  if (here < 0) return 0;
  int64_t end = _lseeki64(file, 0, SEEK_END);
  if (_lseeki64(file, here, SEEK_SET) != here || end <= 0) return 0;
  return static_cast<uint64_t>(end);
}
