// SPDX-License-Identifier: MIT
// Temporary directories, directory listings and file times, on every system.
#include "test_files.h"

#include <random>
#include <stdexcept>
#include <system_error>

#include "stream_builder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// Tries up to 100 random names, since create_directory gives false for a name that is already
// taken as well as on an error; only a directory made by this call is kept in `path`.
TempDir::TempDir() {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) throw std::runtime_error("no directory for temporary files");
  std::random_device seed;
  // Two draws fill the high and low halves of the 64-bit seed.
  std::mt19937_64 random((uint64_t{seed()} << 32) ^ seed());
  for (int attempt = 0; attempt < 100; attempt++) {
    char name[32];
    // The 48 bits kept print as exactly 12 hex digits, so the name takes 26 characters and its
    // terminator, within the 32 of the buffer.
    snprintf(name, sizeof name, "selvmend-test-%012llx",
             static_cast<unsigned long long>(random() & 0xffffffffffffULL));
    fs::path candidate = base / name;
    if (fs::create_directory(candidate, error)) {
      path = candidate.u8string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory in " + base.u8string());
}

// The error code overload keeps a failed removal from throwing out of the destructor; what cannot
// be removed stays behind.
TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(system_path(path), ignored);
}

std::map<std::string, std::vector<uint8_t>> files_in(const std::string &dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  std::error_code error;
  // A directory that cannot be opened gives an end iterator, so the result is then an empty map.
  // The type is taken with symlink_status, which sees a link as a link and so leaves it out even
  // when it leads to a regular file.
  for (const fs::directory_entry &entry : fs::directory_iterator(system_path(dir), error))
    if (entry.symlink_status(error).type() == fs::file_type::regular)
      files[entry.path().filename().u8string()] = read_file(entry.path().u8string());
  return files;
}

// Makes the last component only, and gives false too when the directory is already there.
bool make_directory(const std::string &path) {
  std::error_code error;
  return fs::create_directory(system_path(path), error);
}

// Changes the working directory of the whole process, so relative names used afterwards start from
// here.
bool enter_directory(const std::string &path) {
  std::error_code error;
  fs::current_path(system_path(path), error);
  return !error;
}

bool name_exists(const std::string &path) {
  std::error_code error;
  // A lookup can also fail with a type other than not_found, as when a parent may not be searched,
  // so the error is checked too.
  return fs::symlink_status(system_path(path), error).type() != fs::file_type::not_found && !error;
}

#ifdef _WIN32

namespace {

// FILETIME counts 100 ns steps from 1601; these are the steps up to 1970.
constexpr int64_t STEPS_TO_1970 = 116444736000000000;
// 10,000,000 steps of 100 ns make one second.
constexpr int64_t STEPS_A_SECOND = 10000000;

// Backup semantics are what let CreateFileW open a directory. Links are followed here, unlike in
// file_number_of, and full sharing lets the open succeed beside other handles.
HANDLE open_for_times(const std::string &path, DWORD access) {
  return CreateFileW(system_path(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

uint64_t file_number_of(const std::string &path) {
  HANDLE file =
      CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION information;
  bool got = GetFileInformationByHandle(file, &information) != 0;
  CloseHandle(file);
  // The high half is widened before the shift, which a 32-bit value could not take: high 1 and low
  // 5 give 0x100000005.
  return got ? (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow : 0;
}

bool write_sparse_file(const std::string &path, uint64_t offset,
                       const std::vector<uint8_t> &bytes) {
  HANDLE file = CreateFileW(system_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD written = 0;
  // The file is marked sparse before the write past its end, so that the gap need not be filled
  // with stored zeros. The first step that fails stops the rest, and a short write counts as
  // failure.
  bool done = DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr) &&
              SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
              WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size();
  // CloseHandle stands first so that the handle is closed even when `done` is false.
  return CloseHandle(file) && done;
}

// The process id and a random number keep pipes of parallel runs and of one process apart. A
// failure throws, so the destructor never sees an invalid handle.
NamedPipe::NamedPipe() {
  std::random_device seed;
  name = "\\\\.\\pipe\\selvmend-test-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(seed());
  handle = CreateNamedPipeW(system_path(name).c_str(), PIPE_ACCESS_OUTBOUND,
                            PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make a named pipe");
}

NamedPipe::~NamedPipe() { CloseHandle(handle); }

bool modified_time(const std::string &path, FileTime *time) {
  HANDLE file = open_for_times(path, FILE_READ_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME written;
  bool got = GetFileTime(file, nullptr, nullptr, &written) != 0;
  CloseHandle(file);
  if (!got) return false;
  // Signed, because a time before 1970 gives a negative count.
  int64_t steps =
      static_cast<int64_t>((uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime) -
      STEPS_TO_1970;
  // Division rounds toward zero, so a negative remainder takes one more second off to round down.
  // One step before 1970, steps = -1, gives seconds -1 and nanoseconds 999999900, which keeps the
  // nanoseconds from going negative.
  int64_t seconds = steps / STEPS_A_SECOND - (steps % STEPS_A_SECOND < 0 ? 1 : 0);
  time->seconds = seconds;
  time->nanoseconds = static_cast<uint32_t>((steps - seconds * STEPS_A_SECOND) * 100);
  return true;
}

bool set_modified_time(const std::string &path, FileTime time) {
  HANDLE file = open_for_times(path, FILE_WRITE_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return false;
  // The reverse of modified_time; nanoseconds below a full step are dropped, so 250 becomes 2
  // steps.
  auto steps =
      static_cast<uint64_t>(time.seconds * STEPS_A_SECOND + STEPS_TO_1970 + time.nanoseconds / 100);
  FILETIME written = {static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
  // The null pointers leave the creation and access times unchanged.
  bool set = SetFileTime(file, nullptr, nullptr, &written) != 0;
  CloseHandle(file);
  return set;
}

#else

uint64_t file_number_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

bool write_sparse_file(const std::string &path, uint64_t offset,
                       const std::vector<uint8_t> &bytes) {
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) return false;
  // Writing at `offset` in the emptied file leaves the bytes before it as a hole that reads as
  // zeros.
  bool done = pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
              static_cast<ssize_t>(bytes.size());
  return close(file) == 0 && done;
}

// Uses stat, so a link gives the time of its target, where file_number_of gives the number of the
// link itself.
bool modified_time(const std::string &path, FileTime *time) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  time->seconds = st.st_mtim.tv_sec;
  time->nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  return true;
}

// The access time is left as it is.
bool set_modified_time(const std::string &path, FileTime time) {
  struct timespec times[2] = {
      {0, UTIME_OMIT}, {static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

#endif
