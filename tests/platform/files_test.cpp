// SPDX-License-Identifier: MIT
// Files on every system: a thread's reader of the input is the same file,
// reads the same bytes, and leaves the shared descriptor as it was; a seek
// moves where a file's next read begins, and a pipe refuses it.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "stream_builder.h"
#include "test_files.h"

namespace {

std::vector<uint8_t> read_bytes(int file, size_t size) {
  std::vector<uint8_t> got(size);
  ptrdiff_t done = read_file(file, got.data(), size);
  got.resize(done < 0 ? 0 : static_cast<size_t>(done));
  return got;
}

std::vector<uint8_t> read_bytes_at(int file, size_t size, uint64_t offset) {
  std::vector<uint8_t> got(size);
  ptrdiff_t done = read_file_at(file, got.data(), size, offset);
  got.resize(done < 0 ? 0 : static_cast<size_t>(done));
  return got;
}

// 70000 bytes that differ from their neighbours, written to `name` and
// opened as an input: the descriptor, or -1.
int open_patterned_input(const std::string &name, std::vector<uint8_t> *bytes) {
  bytes->resize(70000);
  for (size_t i = 0; i < bytes->size(); i++) (*bytes)[i] = static_cast<uint8_t>(i * 7 + i / 251);
  write_file(name, *bytes);
  return open_input_file(name.c_str());
}

std::vector<uint8_t> slice(const std::vector<uint8_t> &bytes, size_t from, size_t size) {
  return {bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + size)};
}

TEST(ThreadReader, IsTheSameFileAndLeavesTheSharedPositionAlone) {
  TempDir dir;
  std::vector<uint8_t> bytes;
  int file = open_patterned_input(dir / "in.slv", &bytes);
  ASSERT_GE(file, 0);
  // The single pass has read some bytes: its position is past them.
  ASSERT_EQ(read_bytes(file, 3), slice(bytes, 0, 3));

  int reader = open_reader_for_thread(file);
  ASSERT_GE(reader, 0);
  FileIdentity shared, own;
  ASSERT_TRUE(identify_open_file(file, &shared));
  ASSERT_TRUE(identify_open_file(reader, &own));
  EXPECT_EQ(own.device, shared.device);
  EXPECT_EQ(own.file_number, shared.file_number);
  EXPECT_EQ(own.file_number_high, shared.file_number_high);
  const uint64_t offsets[] = {0, 4093, 65536};
  for (uint64_t offset : offsets)
    EXPECT_EQ(read_bytes_at(reader, 1000, offset), slice(bytes, offset, 1000)) << offset;
  EXPECT_TRUE(read_bytes_at(reader, 10, bytes.size()).empty());
  // The reads through a reader of its own moved no position but its own.
  EXPECT_EQ(read_bytes(file, 4), slice(bytes, 3, 4));
  // (On Windows a read at an offset moves the position of the descriptor
  // it is made through: the shared one's only from here on.)
  for (uint64_t offset : offsets)
    EXPECT_EQ(read_bytes_at(reader, 1000, offset), read_bytes_at(file, 1000, offset)) << offset;

  close_reader_for_thread(file, reader);
  // The shared descriptor is still open; a reader of its own is gone.
  EXPECT_TRUE(identify_open_file(file, &shared));
  EXPECT_EQ(read_bytes_at(file, 5, 7), slice(bytes, 7, 5));
  if (reader != file) {
    FileIdentity gone;
    EXPECT_FALSE(identify_open_file(reader, &gone));
  }
  EXPECT_TRUE(close_file(file));
}

// Forward, back, to the start and past the end, where the read finds the
// end of the data; offsets beyond 4 GiB are asked of the system as they are.
TEST(SeekFile, MovesWhereTheNextReadBegins) {
  TempDir dir;
  std::vector<uint8_t> bytes;
  int file = open_patterned_input(dir / "in.slv", &bytes);
  ASSERT_GE(file, 0);
  for (uint64_t offset : {uint64_t{4096}, uint64_t{65536}, uint64_t{5}, uint64_t{0}}) {
    ASSERT_TRUE(seek_file(file, offset)) << offset;
    EXPECT_EQ(read_bytes(file, 1000), slice(bytes, offset, std::min<size_t>(1000, 70000 - offset)))
        << offset;
  }
  for (uint64_t offset : {uint64_t{70000}, uint64_t{5} << 32}) {
    ASSERT_TRUE(seek_file(file, offset)) << offset;
    EXPECT_TRUE(read_bytes(file, 10).empty()) << offset;
  }
  EXPECT_TRUE(close_file(file));
}

// A pipe has no position: the seek fails, says so, and the bytes still come
// in their order.
TEST(SeekFile, IsRefusedByAPipe) {
  int ends[2];
#ifdef _WIN32
  ASSERT_EQ(_pipe(ends, 4096, _O_BINARY), 0);
#else
  ASSERT_EQ(pipe(ends), 0);
#endif
  ASSERT_EQ(write_file(ends[1], "abcdef", 6), 6);
  ASSERT_TRUE(close_file(ends[1]));
  EXPECT_EQ(read_bytes(ends[0], 2), (std::vector<uint8_t>{'a', 'b'}));
  errno = 0;
  EXPECT_FALSE(seek_file(ends[0], 4));
  EXPECT_EQ(errno, ESPIPE);
  EXPECT_EQ(read_bytes(ends[0], 10), (std::vector<uint8_t>{'c', 'd', 'e', 'f'}));
  EXPECT_TRUE(close_file(ends[0]));
}

}  // namespace
