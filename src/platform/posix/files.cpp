// SPDX-License-Identifier: MIT
// Files on a POSIX system: the input opened, files told apart, outputs created new.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/system_features.h"
#if SELVMEND_HAVE_BLKGETSIZE64
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace {

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISBLK(mode)) return FileKind::block_device;
  if (S_ISCHR(mode)) return FileKind::character_device;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return FileKind::pipe_or_socket;
  if (S_ISLNK(mode)) return FileKind::symbolic_link;
  return FileKind::other;
}

void describe(const struct stat &found, FileIdentity *identity) {
  identity->device = static_cast<uint64_t>(found.st_dev);
  identity->device_number =
      S_ISBLK(found.st_mode) || S_ISCHR(found.st_mode) ? static_cast<uint64_t>(found.st_rdev) : 0;
  identity->file_number = static_cast<uint64_t>(found.st_ino);
  identity->file_number_high = 0;
  identity->size = found.st_size > 0 ? static_cast<uint64_t>(found.st_size) : 0;
#if SELVMEND_HAVE_ST_MTIM
  identity->modified_seconds = static_cast<int64_t>(found.st_mtim.tv_sec);
  identity->modified_nanoseconds = static_cast<uint32_t>(found.st_mtim.tv_nsec);
#elif SELVMEND_HAVE_ST_MTIMESPEC
  identity->modified_seconds = static_cast<int64_t>(found.st_mtimespec.tv_sec);
  identity->modified_nanoseconds = static_cast<uint32_t>(found.st_mtimespec.tv_nsec);
#else
  identity->modified_seconds = static_cast<int64_t>(found.st_mtime);
  identity->modified_nanoseconds = 0;
#endif
  identity->kind = kind_of(found.st_mode);
}

}  // namespace

int open_input_file(const char *name) {
  // Opening a FIFO for reading waits for a writer; not blocking lets the
  // caller tell what the name holds first. Reads then block as usual.
  int file = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return -1;
  int flags = fcntl(file, F_GETFL);
  if (flags < 0 || fcntl(file, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(file);
    return -1;
  }
  return file;
}

bool identify_open_file(int file, FileIdentity *identity) {
  struct stat found;
  if (fstat(file, &found) != 0) return false;
  describe(found, identity);
  // A disk's node says nothing of its size: a disk resized or swapped
  // between the passes is told by the length the device itself reports.
  if (identity->kind == FileKind::block_device) identity->size = device_size(file);
  return true;
}

bool identify_name(const char *name, bool follow_links, FileIdentity *identity) {
  struct stat found;
  if ((follow_links ? stat(name, &found) : lstat(name, &found)) != 0) return false;
  describe(found, identity);
  return true;
}

// unlink refuses a directory by itself.
bool remove_name(const char *name) { return unlink(name) == 0; }

int create_new_file(const char *name) {
  return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

ptrdiff_t read_file(int file, void *buffer, size_t size) { return read(file, buffer, size); }

bool seek_file(int file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    errno = EOVERFLOW;
    return false;
  }
  return lseek(file, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

ptrdiff_t read_file_at(int file, void *buffer, size_t size, uint64_t offset) {
  return pread(file, buffer, size, static_cast<off_t>(offset));
}

// pread on one descriptor from several threads runs side by side.
int open_reader_for_thread(int file) { return file; }

void close_reader_for_thread(int /*file*/, int /*reader*/) {}

ptrdiff_t write_file(int file, const void *buffer, size_t size) {
  return write(file, buffer, size);
}

const char *system_error_text(int error) { return strerror(error); }

bool close_file(int file) { return close(file) == 0; }

// A block device tells its size only to an ioctl (Linux), or to a seek to its end.
uint64_t device_size(int file) {
#if SELVMEND_HAVE_BLKGETSIZE64
  uint64_t bytes = 0;
  if (ioctl(file, BLKGETSIZE64, &bytes) == 0) return bytes;
#endif
  off_t here = lseek(file, 0, SEEK_CUR);
  if (here < 0) return 0;
  off_t end = lseek(file, 0, SEEK_END);
  if (lseek(file, here, SEEK_SET) != here || end <= 0) return 0;
  return static_cast<uint64_t>(end);
}
