// SPDX-License-Identifier: MIT
// Win32 errors read as Linux reads the same failure, text and all.
#include <cerrno>
#include <gtest/gtest.h>
#include <string>

#include "platform/windows/windows_system.h"

namespace {

TEST(WindowsSystemErrors, ReadAsLinuxReadsTheSameFailure) {
  struct Case {
    DWORD error;
    int expected;
    const char *text;  // what the reports print, as Linux words it
  };
  const Case cases[] = {
      // Bad sectors, a medium or device gone, a network that failed.
      {ERROR_CRC, EIO, "Input/output error"},
      {ERROR_SECTOR_NOT_FOUND, EIO, "Input/output error"},
      {ERROR_READ_FAULT, EIO, "Input/output error"},
      {ERROR_WRITE_FAULT, EIO, "Input/output error"},
      {ERROR_GEN_FAILURE, EIO, "Input/output error"},
      {ERROR_NOT_READY, EIO, "Input/output error"},
      {ERROR_WRONG_DISK, EIO, "Input/output error"},
      {ERROR_DEVICE_NOT_CONNECTED, EIO, "Input/output error"},
      {ERROR_NO_SUCH_DEVICE, EIO, "Input/output error"},
      {ERROR_DEVICE_HARDWARE_ERROR, EIO, "Input/output error"},
      {ERROR_IO_DEVICE, EIO, "Input/output error"},
      {ERROR_SEM_TIMEOUT, EIO, "Input/output error"},
      {ERROR_NETNAME_DELETED, EIO, "Input/output error"},
      {ERROR_UNEXP_NET_ERR, EIO, "Input/output error"},
      {ERROR_NO_MEDIA_IN_DRIVE, EIO, "Input/output error"},
      {12345, EIO, "Input/output error"},  // a code the table does not name
      // Room, quota and size limits, each with its own text.
      {ERROR_DISK_FULL, ENOSPC, "No space left on device"},
      {ERROR_HANDLE_DISK_FULL, ENOSPC, "No space left on device"},
      {ERROR_DISK_QUOTA_EXCEEDED, EDQUOT, "Disk quota exceeded"},
      {ERROR_FILE_TOO_LARGE, EFBIG, "File too large"},
      {ERROR_WRITE_PROTECT, EROFS, "Read-only file system"},
      // Names and access.
      {ERROR_FILE_NOT_FOUND, ENOENT, "No such file or directory"},
      {ERROR_PATH_NOT_FOUND, ENOENT, "No such file or directory"},
      {ERROR_ACCESS_DENIED, EACCES, "Permission denied"},
      {ERROR_SHARING_VIOLATION, EACCES, "Permission denied"},
      // A range another program has locked: refused, not a failing disk.
      {ERROR_LOCK_VIOLATION, EACCES, "Permission denied"},
      {ERROR_VIRUS_INFECTED, EACCES, "Permission denied"},
      {ERROR_ACCESS_DISABLED_BY_POLICY, EACCES, "Permission denied"},
      {ERROR_PRIVILEGE_NOT_HELD, EPERM, "Operation not permitted"},
      {ERROR_CANT_RESOLVE_FILENAME, ELOOP, "Too many levels of symbolic links"},
      {ERROR_NOT_SUPPORTED, ENOTSUP, "Operation not supported"},
      {ERROR_FILE_EXISTS, EEXIST, "File exists"},
      {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG, "File name too long"},
      {ERROR_NO_UNICODE_TRANSLATION, EILSEQ, "Invalid or incomplete multibyte or wide character"},
      {ERROR_BROKEN_PIPE, EPIPE, "Broken pipe"},
      // What the system lacks, and a read it gave up.
      {ERROR_NOT_ENOUGH_MEMORY, ENOMEM, "Cannot allocate memory"},
      {ERROR_NO_SYSTEM_RESOURCES, ENOMEM, "Cannot allocate memory"},
      {ERROR_WORKING_SET_QUOTA, ENOMEM, "Cannot allocate memory"},
      {ERROR_OPERATION_ABORTED, EINTR, "Interrupted system call"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(errno_for_system_error(c.error), c.expected) << c.error;
    EXPECT_EQ(std::string(system_error_text(c.expected)), c.text) << c.error;
    SetLastError(c.error);
    errno = 0;
    set_errno_from_last_error();
    EXPECT_EQ(errno, c.expected) << c.error;
  }
}

}  // namespace
