// SPDX-License-Identifier: MIT
// Files on Windows: opened through the wide API and handed to the C library
// as descriptors in binary mode, so that no byte is translated (0x1a, CR LF)
// and errno carries every failure to the reports; told apart by volume
// serial number and file id; outputs created new, never through a link, and
// an older one's name freed even while another program holds it.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>

#include "platform/windows/medium.h"
#include "platform/windows/windows_system.h"

BOOL(WINAPI *set_file_information)
(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) = SetFileInformationByHandle;
HANDLE(WINAPI *reopen_file)(HANDLE, DWORD, DWORD, DWORD) = ReOpenFile;

namespace {

// How the input is opened, and reopened for each thread that reads it.
constexpr DWORD INPUT_ACCESS = GENERIC_READ;
constexpr DWORD INPUT_FLAGS = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;

// A descriptor for `handle`, which it then owns; -1 when there is none.
int descriptor_for(HANDLE handle, int mode) {
  int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), mode | _O_BINARY);
  if (file < 0) CloseHandle(handle);
  return file;
}

// One call moves at most INT_MAX bytes; the callers go round for the rest.
unsigned call_size(size_t size) { return static_cast<unsigned>(size > INT_MAX ? INT_MAX : size); }

bool is_directory(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information;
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

// A disk or volume opened by its device name answers the length query;
// false for anything else.
bool disk_length(HANDLE handle, uint64_t *bytes) {
  GET_LENGTH_INFORMATION length;
  DWORD returned = 0;
  if (device_control(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                     &returned, nullptr) == 0)
    return false;
  *bytes = length.Length.QuadPart > 0 ? static_cast<uint64_t>(length.Length.QuadPart) : 0;
  return true;
}

}  // namespace

bool identify_disk(HANDLE handle, FileIdentity *identity) {
  if (!disk_length(handle, &identity->size)) return false;
  identity->kind = FileKind::block_device;
  STORAGE_DEVICE_NUMBER number;
  DWORD returned = 0;
  if (device_control(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                     &returned, nullptr) != 0) {
    identity->device = number.DeviceType;
    identity->device_number =
        (static_cast<uint64_t>(number.DeviceNumber) << 32) | number.PartitionNumber;
  }
  return true;
}

namespace {

// A volume's driver keeps reads within the file system it holds; a handle
// that reads the volume as a whole asks to reach every sector of it. A disk,
// which holds no file system, refuses, as does a file: no failure either way.
void allow_every_sector(HANDLE handle) {
  uint64_t length = 0;
  DWORD returned = 0;
  if (disk_length(handle, &length))
    device_control(handle, FSCTL_ALLOW_EXTENDED_DASD_IO, nullptr, 0, nullptr, 0, &returned,
                   nullptr);
}

// The reparse tag of a reparse point; 0, which no link has, when the
// system cannot tell.
DWORD reparse_tag_of(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) == 0) return 0;
  return tag.ReparseTag;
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
    if (identify_disk(handle, identity)) return true;
    SetLastError(error);
    set_errno_from_last_error();
    return false;
  }
  // Only a handle opened on the reparse point itself sees its attribute.
  DWORD tag = 0;
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) tag = reparse_tag_of(handle);
  // The 64-bit index is not unique on ReFS: the 128-bit id is, where the
  // system has it (Windows 8 and later); the two are never mixed on one
  // volume, since the system answers alike for every file there.
  FILE_ID_INFO id;
  bool has_id = GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0;
  assemble_identity(information, has_id ? &id : nullptr, tag, identity);
  return true;
}

// The rename record for `handle` to the whole path `path` (`units`
// units), in `record`, which has room for any path; true when the system
// took it, else false with the system's error left for GetLastError.
bool rename_to(HANDLE handle, const wchar_t *path, size_t units, unsigned char *record,
               size_t record_size) {
  auto *rename = reinterpret_cast<FILE_RENAME_INFO *>(record);
  memcpy(record + offsetof(FILE_RENAME_INFO, FileName), path, (units + 1) * sizeof(wchar_t));
  rename->FileNameLength = static_cast<DWORD>(units * sizeof(wchar_t));
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  return set_file_information(handle, FileRenameInfo, record, static_cast<DWORD>(record_size)) != 0;
}

// A name free of `handle`'s file, which stays whole until its last handle
// closes: moved to a fresh name in its own directory and marked for
// deletion there, for a system or file system that has no POSIX deletion
// (FAT, Windows 10 before 1809 and older, wine). False, errno set, when it
// cannot be moved; the file is then as it was.
bool move_aside_and_delete(HANDLE handle, const wchar_t *name, DWORD attributes) {
  wchar_t full[WIDE_NAME_ROOM];
  wchar_t *base = nullptr;
  DWORD length = GetFullPathNameW(name, WIDE_NAME_ROOM, full, &base);
  if (length == 0 || length >= WIDE_NAME_ROOM || base == nullptr ||
      wcslen(base) >= GIVEN_NAME_ROOM) {
    errno = length == 0 ? errno_for_system_error(GetLastError()) : ENAMETOOLONG;
    return false;
  }
  size_t directory = static_cast<size_t>(base - full);
  wchar_t old_base[GIVEN_NAME_ROOM];
  wcscpy(old_base, base);
  // The attributes belong to the file, not to the name: where the file has
  // other links, they get theirs back once the deletion is set.
  BY_HANDLE_FILE_INFORMATION information;
  bool other_links =
      GetFileInformationByHandle(handle, &information) == 0 || information.nNumberOfLinks > 1;
  // Hidden, so that a program holding the file keeps it out of sight under
  // its new name; and a read-only file cannot be marked for deletion.
  bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = attributes_while_moved_aside(attributes);
  bool changed = set_file_information(handle, FileBasicInfo, &basic, sizeof basic) != 0;
  if (!changed && read_only) {
    set_errno_from_last_error();
    return false;
  }
  // The rename takes the new name as a whole path, at the end of its record.
  alignas(FILE_RENAME_INFO) unsigned char
      record[sizeof(FILE_RENAME_INFO) + WIDE_NAME_ROOM * sizeof(wchar_t)] = {};
  DWORD error = ERROR_FILE_EXISTS;
  for (unsigned attempt = 0;
       attempt < 100 && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS); attempt++) {
    int made = _snwprintf(full + directory, WIDE_NAME_ROOM - directory, L".selvmend-old-%lx-%lx-%u",
                          GetCurrentProcessId(), GetTickCount(), attempt);
    if (made < 0) {
      error = ERROR_FILENAME_EXCED_RANGE;
      break;
    }
    error = rename_to(handle, full, directory + static_cast<size_t>(made), record, sizeof record)
                ? NO_ERROR
                : GetLastError();
  }
  basic.FileAttributes = plain_attributes(attributes);
  if (error == NO_ERROR) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    // Moved but kept (a failure here has no known cause): the name is free
    // all the same and the old file whole under its new name.
    set_file_information(handle, FileDispositionInfo, &disposition, sizeof disposition);
    if (!changed || !other_links ||
        set_file_information(handle, FileBasicInfo, &basic, sizeof basic) != 0)
      return true;
    // Its other names would keep the change: the file stays, whole, at
    // its name, and has its attributes back if the system takes them from
    // a file no longer marked.
    error = GetLastError();
    disposition.DeleteFile = FALSE;
    set_file_information(handle, FileDispositionInfo, &disposition, sizeof disposition);
    wcscpy(full + directory, old_base);
    rename_to(handle, full, wcslen(full), record, sizeof record);
    set_file_information(handle, FileBasicInfo, &basic, sizeof basic);
  } else if (changed) {
    set_file_information(handle, FileBasicInfo, &basic, sizeof basic);
  }
  errno = errno_for_system_error(error);
  return false;
}

}  // namespace

DWORD plain_attributes(DWORD attributes) {
  attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

DWORD attributes_while_moved_aside(DWORD attributes) {
  return plain_attributes((attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) |
                          FILE_ATTRIBUTE_HIDDEN);
}

FileKind kind_of_attributes(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag))
    return FileKind::symbolic_link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::directory;
  return FileKind::regular;
}

void assemble_identity(const BY_HANDLE_FILE_INFORMATION &information, const FILE_ID_INFO *id,
                       DWORD reparse_tag, FileIdentity *identity) {
  if (id != nullptr) {
    identity->device = id->VolumeSerialNumber;
    // The id's bytes in the order the system keeps them; Windows runs
    // little-endian alone, so its low half is the 64-bit index.
    memcpy(&identity->file_number, id->FileId.Identifier, 8);
    memcpy(&identity->file_number_high, id->FileId.Identifier + 8, 8);
  } else {
    identity->device = information.dwVolumeSerialNumber;
    identity->file_number =
        (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    identity->file_number_high = 0;
  }
  identity->size =
      (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  set_modified(information.ftLastWriteTime, identity);
  identity->kind = kind_of_attributes(information.dwFileAttributes, reparse_tag);
}

ptrdiff_t read_outcome(HANDLE handle, BOOL read, DWORD got) {
  if (read != 0) return static_cast<ptrdiff_t>(got);
  DWORD error = GetLastError();
  // A read at or past the end of a file, and a pipe whose writer has gone:
  // the end of the data, as the C library and POSIX say.
  if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
  // POSIX says EISDIR for a directory; Windows' own answer (an invalid
  // function) would print another text than Linux does.
  errno = is_directory(handle) ? EISDIR : errno_for_system_error(error);
  return -1;
}

int open_input_file(const char *name) {
  // Shared every way: another program may have the input open, even for
  // writing, and the checks between the passes notice a change. A directory
  // opens too (with backup semantics), so that its read fails as it does on
  // POSIX. Opening a named pipe does not wait.
  HANDLE handle = open_name(name, INPUT_ACCESS, OPEN_EXISTING, INPUT_FLAGS);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  allow_every_sector(handle);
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
  // The name itself, a link never followed; shared every way, so that a
  // program holding the file without delete sharing makes this fail and
  // the file stays whole.
  HANDLE handle =
      open_wide_name(wide.text, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) == 0) {
    set_errno_from_last_error();
    CloseHandle(handle);
    return false;
  }
  // A directory stays, as unlink leaves one; a junction or a directory
  // link goes itself, what it leads to untouched.
  if (kind_of_attributes(tag.FileAttributes, tag.ReparseTag) == FileKind::directory) {
    CloseHandle(handle);
    errno = EISDIR;
    return false;
  }
  // POSIX semantics free the name at once, even while another program
  // holds the file (with delete sharing): the new output can take it, and
  // the old file lives on for that program alone. A read-only file goes
  // as on Linux, its attribute untouched.
  FILE_DISPOSITION_INFO_EX disposition = {DELETE_WITH_POSIX_SEMANTICS};
  bool removed = set_file_information(handle, FILE_DISPOSITION_INFO_EX_CLASS, &disposition,
                                      sizeof disposition) != 0 ||
                 move_aside_and_delete(handle, wide.text, tag.FileAttributes);
  CloseHandle(handle);
  return removed;
}

int create_new_file(const char *name) {
  // CREATE_NEW fails on anything at the name, a dangling link included,
  // and the reparse flag keeps it from ever following one. The default
  // security is what the system gives new files. DELETE lets an
  // interruption mark the file for deletion through this very handle.
  HANDLE handle = open_name(name, GENERIC_WRITE | DELETE, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  return descriptor_for(handle, _O_WRONLY);
}

ptrdiff_t read_file(int file, void *buffer, size_t size) {
  // ReadFile itself, as for writes: the C library's _read reads Windows'
  // errors its own way, and a bad sector would print "Invalid argument" or
  // "Permission denied" where Linux says "Input/output error".
  HANDLE handle = handle_of(file);
  DWORD got = 0;
  BOOL read = ReadFile(handle, buffer, call_size(size), &got, nullptr);
  return read_outcome(handle, read, got);
}

ptrdiff_t read_file_at(int file, void *buffer, size_t size, uint64_t offset) {
  // On a handle opened for synchronous use, ReadFile with an OVERLAPPED
  // reads at its offset and returns when done. At or past the end it either
  // succeeds with no byte or fails with ERROR_HANDLE_EOF; both are the end,
  // and every failure reads as a plain read's does.
  HANDLE handle = handle_of(file);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  BOOL read = ReadFile(handle, buffer, call_size(size), &got, &at);
  return read_outcome(handle, read, got);
}

bool seek_file(int file, uint64_t offset) {
  // The position of a pipe, a console or a serial port means nothing, and
  // the system's documentation rules the call out for them.
  HANDLE handle = handle_of(file);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    errno = ESPIPE;
    return false;
  }
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    errno = EOVERFLOW;
    return false;
  }
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (SetFilePointerEx(handle, to, nullptr, FILE_BEGIN) == 0) {
    set_errno_from_last_error();
    return false;
  }
  return true;
}

int open_reader_for_thread(int file) {
  // The input is open for synchronous use, and the system runs the reads of
  // such a handle one after another, whatever their offsets. A handle from
  // ReOpenFile is a file object of its own for the same file (never what
  // its name holds now), with its own position and its own turn.
  HANDLE handle = handle_of(file);
  if (handle == INVALID_HANDLE_VALUE) return file;
  HANDLE own = reopen_file(handle, INPUT_ACCESS, SHARED_EVERY_WAY, INPUT_FLAGS);
  if (own == INVALID_HANDLE_VALUE) return file;
  // Wine reopens the name instead, which another file may hold by now:
  // a handle to anything but the input's own file is not used.
  int error = errno;
  FileIdentity shared, reopened;
  bool same = identify_handle(handle, &shared) && identify_handle(own, &reopened) &&
              reopened.device == shared.device && reopened.file_number == shared.file_number &&
              reopened.file_number_high == shared.file_number_high && reopened.kind == shared.kind;
  errno = error;
  if (!same) {
    CloseHandle(own);
    return file;
  }
  allow_every_sector(own);
  int reader = descriptor_for(own, _O_RDONLY);
  return reader < 0 ? file : reader;
}

void close_reader_for_thread(int file, int reader) {
  if (reader != file) _close(reader);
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
  uint64_t length = 0;
  if (disk_length(handle, &length)) return length;
  // Whatever else tells its size to a seek to its end.
  int64_t here = _lseeki64(file, 0, SEEK_CUR);
  if (here < 0) return 0;
  int64_t end = _lseeki64(file, 0, SEEK_END);
  if (_lseeki64(file, here, SEEK_SET) != here || end <= 0) return 0;
  return static_cast<uint64_t>(end);
}
