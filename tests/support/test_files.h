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
