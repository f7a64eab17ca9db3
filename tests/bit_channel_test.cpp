// SPDX-License-Identifier: MIT
// The channel's bits in and out, its bulk paths, and the failures that end a run.
#include "bit_channel.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#endif

#include "platform/platform.h"
#include "processor_paths_here.h"
#include "run_context.h"
#include "run_tool.h"
#include "stream_builder.h"

namespace {

BitChannel *reader_of(const std::string &path) {
  return open_reading_channel(open_input_file(path.c_str()));
}

// A new file at `path`, whatever stood there.
BitChannel *writer_to(const std::string &path) {
  remove_name(path.c_str());
  return open_writing_channel(create_new_file(path.c_str()));
}

TEST(BitChannelReading, DeliversBitsMostSignificantFirstThenEndOfDataForever) {
  TempDir dir;
  write_file(dir / "in", {0xA5, 0x0F});
  BitChannel *channel = reader_of(dir / "in");
  std::vector<int> bits;
  for (int i = 0; i < 16; i++) bits.push_back(take_bit(channel));
  EXPECT_EQ(bits, (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(take_bit(channel), END_OF_DATA);
  EXPECT_EQ(take_bit(channel), END_OF_DATA);
  close_channel(channel);

  write_file(dir / "empty", {});
  channel = reader_of(dir / "empty");
  EXPECT_EQ(take_bit(channel), END_OF_DATA);
  EXPECT_EQ(take_bit(channel), END_OF_DATA);
  const unsigned char *bytes;
  EXPECT_EQ(take_bytes(channel, &bytes), 0u);
  close_channel(channel);
}

// Bulk reads must see the bytes before and after each delivery, across
// refills, and pick up exactly where take_bit stopped.
TEST(BitChannelReading, BulkDeliveriesCarryLookbehindAndZeroSlack) {
  TempDir dir;
  std::vector<uint8_t> data(CHANNEL_BUFFER_SIZE * 2 + 100);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + 3);
  write_file(dir / "in", data);
  BitChannel *channel = reader_of(dir / "in");
  for (int i = 0; i < 8; i++) ASSERT_EQ(take_bit(channel), (data[0] >> (7 - i)) & 1);
  size_t offset = 1;
  const unsigned char *bytes;
  while (size_t count = take_bytes(channel, &bytes)) {
    ASSERT_LE(offset + count, data.size()) << count << " bytes delivered from byte " << offset;
    for (size_t back = 1; back <= CHANNEL_LOOKBEHIND; back++)
      ASSERT_EQ(bytes[-static_cast<long>(back)], back <= offset ? data[offset - back] : 0);
    ASSERT_TRUE(std::equal(bytes, bytes + count, data.begin() + static_cast<long>(offset)));
    for (size_t i = 0; i < CHANNEL_SLACK; i++) ASSERT_EQ(bytes[count + i], 0);
    offset += count;
  }
  EXPECT_EQ(offset, data.size());
  for (size_t back = 1; back <= CHANNEL_LOOKBEHIND; back++)
    EXPECT_EQ(bytes[-static_cast<long>(back)], data[data.size() - back]);
  close_channel(channel);
}

// Moving on, by position or by reading, delivers the file's bytes from the
// offset asked, with the file's own bytes as lookbehind, wherever the offset
// falls: at the start, just past what was delivered, on either side of the
// sector edge from which a seek reads, far ahead, at the end, or past it.
TEST(BitChannelReading, SkipsToAnOffsetWithTheLookbehindOfTheFile) {
  TempDir dir;
  std::vector<uint8_t> data(CHANNEL_BUFFER_SIZE * 3 + 5000);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  write_file(dir / "in", data);
  constexpr uint64_t EDGE = 4096 + CHANNEL_LOOKBEHIND;
  // Each skip goes this many bytes past what the one before delivered.
  const std::vector<std::vector<uint64_t>> gaps = {
      {0},
      {5},
      {15},
      {16},
      {17},
      {0, 0},
      {100, EDGE - 1},
      {100, EDGE},
      {100, EDGE + 1},
      {100, CHANNEL_BUFFER_SIZE + 1},
      {2 * CHANNEL_BUFFER_SIZE + 15, 3},
  };
  for (bool by_position : {true, false}) {
    for (const std::vector<uint64_t> &sequence : gaps) {
      BitChannel *channel = reader_of(dir / "in");
      uint64_t delivered = 0;
      for (uint64_t gap : sequence) {
        uint64_t offset = delivered + gap;
        ASSERT_TRUE(skip_to(channel, offset, by_position)) << offset;
        const unsigned char *bytes;
        size_t count = take_bytes(channel, &bytes);
        ASSERT_GT(count, 0u) << offset;
        ASSERT_LE(offset + count, data.size()) << offset;
        for (size_t back = 1; back <= CHANNEL_LOOKBEHIND; back++)
          ASSERT_EQ(bytes[-static_cast<long>(back)], back <= offset ? data[offset - back] : 0)
              << offset << ", " << back << " back";
        ASSERT_TRUE(std::equal(bytes, bytes + count, data.begin() + static_cast<long>(offset)))
            << offset;
        delivered = offset + count;
      }
      close_channel(channel);
    }
    // The end of the data is reached; past it, it is not.
    BitChannel *channel = reader_of(dir / "in");
    EXPECT_TRUE(skip_to(channel, data.size(), by_position));
    const unsigned char *bytes;
    EXPECT_EQ(take_bytes(channel, &bytes), 0u);
    close_channel(channel);
    channel = reader_of(dir / "in");
    EXPECT_FALSE(skip_to(channel, data.size() + 1, by_position));
    close_channel(channel);
  }
}

struct WriteCase {
  std::vector<int> bits;
  std::vector<uint8_t> expected;
};

TEST(BitChannelWriting, PadsTheLastByteWithZerosAndAlwaysWritesOneAtClose) {
  const WriteCase cases[] = {
      {{1, 0, 1}, {0xA0}},
      {{1, 1, 0, 0, 1, 0, 1, 1}, {0xCB}},
      {{1, 1, 0, 0, 1, 0, 1, 1, 1}, {0xCB, 0x80}},
      {{}, {0x00}},
  };
  TempDir dir;
  for (const WriteCase &c : cases) {
    BitChannel *channel = writer_to(dir / "out");
    for (int bit : c.bits) put_bit(channel, bit);
    close_channel(channel);
    EXPECT_EQ(read_file(dir / "out"), c.expected) << c.bits.size() << " bits";
  }
  BitChannel *channel = writer_to(dir / "out");
  put_byte(channel, 0x5A);
  put_word32(channel, 0x01020304);
  put_bit(channel, 3);  // only the lowest bit counts
  close_channel(channel);
  EXPECT_EQ(read_file(dir / "out"), (std::vector<uint8_t>{0x5A, 1, 2, 3, 4, 0x80}));
}

// put_bits is a fast put_bit loop: same bytes for any alignment of source
// and output, any length, across buffer flushes, on every processor path.
TEST(BitChannelWriting, BitRangeCopyMatchesPuttingEachBit) {
  std::mt19937_64 random(7);
  BitString source;
  append_random_bits(source, (CHANNEL_BUFFER_SIZE + 4096) * 8, random);
  source.bytes.resize(source.bytes.size() + 16);
  TempDir dir;
  struct Copy {
    unsigned already_put;
    uint64_t first, count;
  };
  std::vector<Copy> copies;
  for (unsigned already = 0; already <= 9; already++)
    for (uint64_t first = 0; first < 16; first += 3)
      for (uint64_t count : {0, 1, 7, 8, 9, 16, 17, 63, 64, 65, 300})
        copies.push_back({already, first, count});
  copies.push_back({3, 5, CHANNEL_BUFFER_SIZE * 8 + 1001});
  copies.push_back({0, 8, CHANNEL_BUFFER_SIZE * 8});
  for (ProcessorPath path : processor_paths_here()) {
    ASSERT_TRUE(select_processor_path(path));
    for (const Copy &c : copies) {
      BitChannel *fast = writer_to(dir / "fast");
      BitChannel *slow = writer_to(dir / "slow");
      for (unsigned i = 0; i < c.already_put; i++) {
        put_bit(fast, static_cast<int>(i % 3 == 0));
        put_bit(slow, static_cast<int>(i % 3 == 0));
      }
      put_bits(fast, source.bytes.data(), c.first, c.count);
      for (uint64_t i = 0; i < c.count; i++) put_bit(slow, bit_of(source, c.first + i));
      close_channel(fast);
      close_channel(slow);
      ASSERT_EQ(read_file(dir / "fast"), read_file(dir / "slow"))
          << c.already_put << " bits put, then " << c.count << " from bit " << c.first << ", path "
          << path_name(path);
    }
  }
  select_processor_path(ProcessorPath::fastest);
}

// Calls are interrupted by a signal before they move a byte, runs of
// `interruptions_in_a_row` with one call let through after each, and those
// move at most 1000 bytes: the channel must ask again as often as it takes
// and lose nothing.
int interruptions_in_a_row;
int interrupted_calls;
bool interrupt_this_call() {
  if (interrupted_calls == interruptions_in_a_row) {
    interrupted_calls = 0;
    return false;
  }
  interrupted_calls++;
  errno = EINTR;
  return true;
}
ptrdiff_t interrupted_read(int file, void *buffer, size_t size) {
  return interrupt_this_call() ? -1 : read_file(file, buffer, std::min<size_t>(size, 1000));
}
ptrdiff_t interrupted_write(int file, const void *buffer, size_t size) {
  return interrupt_this_call() ? -1 : write_file(file, buffer, std::min<size_t>(size, 1000));
}

// A copy through both directions, one bit out of step so that put_bits
// shifts, across several deliveries and buffer flushes; every other call
// interrupted, then three in a row, which a single retry would not survive.
TEST(BitChannelInterrupted, ReadsAndWritesAreAskedAgain) {
  TempDir dir;
  std::mt19937_64 random(11);
  BitString data;
  append_random_bits(data, (CHANNEL_BUFFER_SIZE * 2 + 3000) * 8, random);
  write_file(dir / "in", data.bytes);
  BitString copy;
  append_bits(copy, 1, 1);
  append(copy, data);
  pad_to_byte(copy);
  for (int in_a_row : {1, 3}) {
    std::filesystem::remove(system_path(dir / "out"));
    ToolRun run = run_in_child([&] {
      interruptions_in_a_row = in_a_row;
      channel_read = interrupted_read;
      channel_write = interrupted_write;
      BitChannel *reader = reader_of(dir / "in");
      BitChannel *writer = writer_to(dir / "out");
      put_bit(writer, 1);
      const unsigned char *bytes;
      size_t delivered = 0;
      while (size_t count = take_bytes(reader, &bytes)) {
        // A reader that never ends must not fill the disk.
        if ((delivered += count) > data.bytes.size()) {
          fprintf(stderr, "%zu bytes delivered of %zu\n", delivered, data.bytes.size());
          return 2;
        }
        put_bits(writer, bytes, 0, 8 * count);
      }
      close_channel(writer);
      close_channel(reader);
      return 0;
    });
    EXPECT_EQ(run.status, 0) << in_a_row << " in a row";
    EXPECT_EQ(run.err, "") << in_a_row << " in a row";
    EXPECT_EQ(read_file(dir / "out"), copy.bytes) << in_a_row << " in a row";
  }
}

void set_names(const char *program, const char *input) {
  snprintf(program_name, NAME_BUFFER_SIZE, "%s", program);
  snprintf(input_path, NAME_BUFFER_SIZE, "%s", input);
}

TEST(BitChannelFailures, ReadFailureIsReportedNotTakenForTheEnd) {
  TempDir dir;
  write_file(dir / "in", {1, 2, 3});
  ToolRun run = run_in_child([&] {
    set_names("selvmend", "in.slv");
    channel_read = [](int, void *, size_t) -> ptrdiff_t {
      errno = EIO;
      return -1;
    };
    take_bit(reader_of(dir / "in"));
    return 0;
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "selvmend: I/O error reading `in.slv', possible reason follows.\n"
            "selvmend: Input/output error\n"
            "selvmend: warning: output file(s) may be incomplete.\n");
}

// An output on a full disk: /dev/full on POSIX. Windows has no such device;
// there every write to the file fails as a full disk fails it.
BitChannel *full_disk_writer(const TempDir &dir) {
#ifdef _WIN32
  channel_write = [](int, const void *, size_t) -> ptrdiff_t {
    errno = ENOSPC;
    return -1;
  };
  return writer_to(dir / "full");
#else
  (void)dir;
  return open_writing_channel(open("/dev/full", O_WRONLY));
#endif
}

// A disk that fills at the close's final write; the system's line has the
// program name in front, or stands alone without one.
TEST(BitChannelFailures, FullDiskAtCloseAndFailedAllocationEndTheRun) {
  TempDir dir;
  struct Case {
    const char *program, *expected;
  };
  for (const Case &c :
       {Case{"selvmend",
             "selvmend: No space left on device\n"
             "selvmend: warning: output file(s) may be incomplete.\n"},
        Case{"", "No space left on device\n: warning: output file(s) may be incomplete.\n"}}) {
    ToolRun full = run_in_child([&] {
      set_names(c.program, "x");
      BitChannel *channel = full_disk_writer(dir);
      put_byte(channel, 0x42);
      close_channel(channel);
      return 0;
    });
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, c.expected);
  }

  ToolRun no_memory = run_in_child([&] {
    set_names("selvmend", "x");
    channel_allocate = [](size_t) -> void * { return nullptr; };
    open_reading_channel(0);
    return 0;
  });
  EXPECT_EQ(no_memory.status, 1);
  EXPECT_EQ(no_memory.err, "selvmend: malloc failed on request for " +
                               std::to_string(sizeof(BitChannel)) +
                               " bytes.\nselvmend: warning: output file(s) may be incomplete.\n");
}

}  // namespace
