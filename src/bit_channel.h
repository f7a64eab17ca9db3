// SPDX-License-Identifier: MIT
// Bit-level reading and writing over a file, most significant bit of each
// byte first, with zero padding of the last byte written. Every I/O failure
// ends the run through the fatal reports; callers never see an error.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int END_OF_DATA = 2;

// Bytes moved per read or write system call. The fuzz build makes it small,
// so that its short inputs cross the edges of both buffers.
#ifndef SELVMEND_CHANNEL_BUFFER_SIZE
#define SELVMEND_CHANNEL_BUFFER_SIZE (size_t{1} << 18)
#endif
constexpr size_t CHANNEL_BUFFER_SIZE = SELVMEND_CHANNEL_BUFFER_SIZE;
// Readable bytes kept before and after what take_bytes delivers, so callers
// can load whole words across either edge of a delivery.
constexpr size_t CHANNEL_LOOKBEHIND = 16;
constexpr size_t CHANNEL_SLACK = 16;

struct BitChannel {
  int file;  // owned: close_channel closes it
  // Reading: the last byte fetched. Writing: the bits put since the last
  // byte was stored, the earliest in the highest position.
  int32_t pending;
  // Reading: bits of pending still to deliver (0 to 7). Writing: bits held
  // (0 to 8); a full byte stays held until the next bit or the close.
  int32_t pending_count;
  char direction;  // 'r' or 'w'
  size_t buffer_fill;  // bytes in the buffer
  size_t buffer_next;  // reading: next byte of the buffer to deliver
  uint64_t buffer_offset;  // reading: where in the file the buffer's first byte lies
  unsigned char buffer[CHANNEL_LOOKBEHIND + CHANNEL_BUFFER_SIZE + CHANNEL_SLACK];
};

BitChannel *open_reading_channel(int file);
// The file may be -1 and set in channel->file before the first bit is put,
// so that the memory is had before the file is created.
BitChannel *open_writing_channel(int file);

// 0, 1 or END_OF_DATA; END_OF_DATA again on every later call at the end.
int take_bit(BitChannel *channel);

// Bulk read for a channel that holds no partly taken byte: points *bytes at
// the next bytes of the file and returns how many, 0 at the end of the data.
// The CHANNEL_LOOKBEHIND bytes before *bytes are the bytes that precede them
// in the file (zeros before its start), and CHANNEL_SLACK zero bytes follow.
size_t take_bytes(BitChannel *channel, const unsigned char **bytes);

// Moves a reading channel that holds no partly taken byte on to byte
// `offset` of its file, which is not behind what it has delivered: the next
// take_bytes delivers from there, its lookbehind as always. With
// `by_position`, what lies between is passed over with a seek where the
// file allows one, and read from the last 4096-byte boundary CHANNEL_LOOKBEHIND
// bytes before `offset`, so that reads of a disk keep to whole sectors;
// otherwise, and where the seek fails, it is read and dropped. False when
// the data ends before `offset`.
bool skip_to(BitChannel *channel, uint64_t offset, bool by_position);

// Bit `bit` of bytes, counted from the most significant bit of bytes[0].
inline int bit_at(const unsigned char *bytes, uint64_t bit) {
  return (bytes[bit >> 3] >> (7 - (bit & 7))) & 1;
}

void put_bit(BitChannel *channel, int bit);
void put_byte(BitChannel *channel, uint8_t value);
void put_word32(BitChannel *channel, uint32_t value);

// Puts bits [first_bit, first_bit + count) of source, counted from the most
// significant bit of source[0]; source must be readable for 16 bytes past
// the last byte those bits touch.
void put_bits(BitChannel *channel, const unsigned char *source, uint64_t first_bit, uint64_t count);

void close_channel(BitChannel *channel);

// Test seams: how the channels get memory, read from their files and write
// to them, and how a reading channel moves on. The scan's workers read
// through channel_read_at, from several threads at once.
extern void *(*channel_allocate)(size_t size);
extern ptrdiff_t (*channel_read)(int file, void *buffer, size_t size);
extern ptrdiff_t (*channel_read_at)(int file, void *buffer, size_t size, uint64_t offset);
extern bool (*channel_seek)(int file, uint64_t offset);
extern ptrdiff_t (*channel_write)(int file, const void *buffer, size_t size);
