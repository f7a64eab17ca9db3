// SPDX-License-Identifier: MIT
// The files and directories the tests set up and look at, named in UTF-8 on
// every system, so that one test reads the same on POSIX and on Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// A fresh directory, removed with everything in it at the end of the test.
// Its path is absolute, in the system's own form (a drive and backslashes
// on Windows).
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// A UTF-8 name as the system's file functions take it.
inline std::filesystem::path system_path(const std::string &name) {
  return std::filesystem::u8path(name);
}

// Every regular file directly in `dir`, by name; links are not followed.
std::map<std::string, std::vector<uint8_t>> files_in(const std::string &dir);

// False when the directory cannot be made or entered.
bool make_directory(const std::string &path);
bool enter_directory(const std::string &path);

// Anything at all at the name, a dangling link included.
bool name_exists(const std::string &path);

// The file number (inode, or file index) of what the name itself is, a
// link not followed; 0 when there is nothing there.
uint64_t file_number_of(const std::string &path);

// A file of `offset` zero bytes followed by `bytes`, the zeros a hole that
// takes no room on disk where the file system allows (marked sparse on
// Windows). False when it cannot be written.
bool write_sparse_file(const std::string &path, uint64_t offset, const std::vector<uint8_t> &bytes);

#ifdef _WIN32
// A named pipe (\\.\pipe\...) waiting for a client, which never gets a
// byte from it; gone with the object.
struct NamedPipe {
  std::string name;
  void *handle;
  NamedPipe();
  ~NamedPipe();
  NamedPipe(const NamedPipe &) = delete;
  NamedPipe &operator=(const NamedPipe &) = delete;
};
#endif

// A file's last write, in the steps the system keeps it in: nanoseconds on
// POSIX, 100 ns on Windows. False when it cannot be read or set.
struct FileTime {
  int64_t seconds;
  uint32_t nanoseconds;
};
bool modified_time(const std::string &path, FileTime *time);
bool set_modified_time(const std::string &path, FileTime time);

// The smallest change of a modification time that the system keeps.
#ifdef _WIN32
constexpr uint32_t FINEST_TIME_STEP_NS = 100;
#else
constexpr uint32_t FINEST_TIME_STEP_NS = 1;
#endif
