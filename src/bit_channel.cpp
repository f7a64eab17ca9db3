// SPDX-License-Identifier: MIT
// Reading and writing files bit by bit and in bulk, through one buffer per channel.
#include "bit_channel.h"

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fatal_reports.h"
#include "platform/platform.h"
#include "processor/processor_paths.h"

void *(*channel_allocate)(size_t size) = malloc;
ptrdiff_t (*channel_read)(int file, void *buffer, size_t size) = read_file;
ptrdiff_t (*channel_read_at)(int file, void *buffer, size_t size, uint64_t offset) = read_file_at;
bool (*channel_seek)(int file, uint64_t offset) = seek_file;
ptrdiff_t (*channel_write)(int file, const void *buffer, size_t size) = write_file;

// Reads of a disk begin on this boundary after a seek: a sector of every
// disk made today, and a whole number of the older 512-byte ones.
constexpr uint64_t SEEK_ALIGNMENT = 4096;

// At most one output is open at a time; the fatal reports may need it.
static BitChannel *open_output;

// Writes all count bytes, retrying after a signal; false with errno set when
// the file takes no more.
static bool write_all(int file, const unsigned char *bytes, size_t count) {
  while (count > 0) {
    ptrdiff_t done = channel_write(file, bytes, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;
      return false;
    }
    bytes += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

// On a fatal path: hands the open output's buffered bytes to its file, so the
// file ends where it would with unbuffered writes. Bits of a partial byte are
// lost, and errors are ignored, since the run is ending anyway.
static void salvage_open_output() {
  if (open_output == nullptr) return;
  (void)write_all(open_output->file, open_output->buffer, open_output->buffer_fill);
  open_output->buffer_fill = 0;
}

static BitChannel *new_channel(int file, char direction) {
  auto *channel = static_cast<BitChannel *>(channel_allocate(sizeof(BitChannel)));
  if (channel == nullptr) report_allocation_failure(sizeof(BitChannel));
  channel->file = file;
  channel->pending = 0;
  channel->pending_count = 0;
  channel->direction = direction;
  channel->buffer_fill = 0;
  channel->buffer_next = 0;
  channel->buffer_offset = 0;
  // The lookbehind of the first delivery and the slack after it read as zeros.
  memset(channel->buffer, 0, CHANNEL_LOOKBEHIND + CHANNEL_SLACK);
  return channel;
}

BitChannel *open_reading_channel(int file) { return new_channel(file, 'r'); }

BitChannel *open_writing_channel(int file) {
  open_output = new_channel(file, 'w');
  set_work_before_exit(salvage_open_output);
  return open_output;
}

// Reading: the buffer holds [lookbehind][buffer_fill bytes][slack].
static unsigned char *read_area(BitChannel *channel) {
  return channel->buffer + CHANNEL_LOOKBEHIND;
}

// Replaces the delivered bytes with the next ones from the file; false at the end.
static bool refill(BitChannel *channel) {
  unsigned char *data = read_area(channel);
  memmove(channel->buffer, data + channel->buffer_fill - CHANNEL_LOOKBEHIND, CHANNEL_LOOKBEHIND);
  channel->buffer_offset += channel->buffer_fill;
  channel->buffer_fill = 0;
  channel->buffer_next = 0;
  ptrdiff_t got;
  do {
    got = channel_read(channel->file, data, CHANNEL_BUFFER_SIZE);
  } while (got < 0 && errno == EINTR);
  if (got < 0) report_read_failure();
  channel->buffer_fill = static_cast<size_t>(got);
  memset(data + got, 0, CHANNEL_SLACK);
  return got > 0;
}

int take_bit(BitChannel *channel) {
  if (channel->pending_count > 0) {
    channel->pending_count--;
    return (channel->pending >> channel->pending_count) & 1;
  }
  if (channel->buffer_next == channel->buffer_fill && !refill(channel)) return END_OF_DATA;
  channel->pending = read_area(channel)[channel->buffer_next++];
  channel->pending_count = 7;
  return (channel->pending >> 7) & 1;
}

size_t take_bytes(BitChannel *channel, const unsigned char **bytes) {
  assert(channel->pending_count == 0);
  if (channel->buffer_next == channel->buffer_fill) refill(channel);
  *bytes = read_area(channel) + channel->buffer_next;
  size_t count = channel->buffer_fill - channel->buffer_next;
  channel->buffer_next = channel->buffer_fill;
  return count;
}

bool skip_to(BitChannel *channel, uint64_t offset, bool by_position) {
  assert(channel->pending_count == 0);
  assert(offset >= channel->buffer_offset + channel->buffer_next);
  uint64_t read_from = offset < CHANNEL_LOOKBEHIND
                           ? 0
                           : (offset - CHANNEL_LOOKBEHIND) / SEEK_ALIGNMENT * SEEK_ALIGNMENT;
  // Past the bytes read so far: the buffer starts afresh at read_from, and
  // delivers from at least CHANNEL_LOOKBEHIND bytes into what it reads, so
  // that its lookbehind is the file's own bytes.
  if (by_position && read_from > channel->buffer_offset + channel->buffer_fill &&
      channel_seek(channel->file, read_from)) {
    channel->buffer_offset = read_from;
    channel->buffer_fill = 0;
    channel->buffer_next = 0;
    memset(channel->buffer, 0, CHANNEL_LOOKBEHIND);
  }
  while (offset > channel->buffer_offset + channel->buffer_fill) {
    channel->buffer_next = channel->buffer_fill;
    if (!refill(channel)) return false;
  }
  channel->buffer_next = static_cast<size_t>(offset - channel->buffer_offset);
  return true;
}

static void flush_buffer(BitChannel *channel) {
  if (!write_all(channel->file, channel->buffer, channel->buffer_fill)) report_write_failure();
  channel->buffer_fill = 0;
}

static void store_byte(BitChannel *channel, uint8_t value) {
  if (channel->buffer_fill == CHANNEL_BUFFER_SIZE) flush_buffer(channel);
  channel->buffer[channel->buffer_fill++] = value;
}

void put_bit(BitChannel *channel, int bit) {
  if (channel->pending_count == 8) {
    store_byte(channel, static_cast<uint8_t>(channel->pending));
    channel->pending = bit & 1;
    channel->pending_count = 1;
  } else {
    channel->pending = (channel->pending << 1) | (bit & 1);
    channel->pending_count++;
  }
}

void put_byte(BitChannel *channel, uint8_t value) {
  for (int i = 7; i >= 0; i--) put_bit(channel, value >> i);
}

void put_word32(BitChannel *channel, uint32_t value) {
  for (int i = 31; i >= 0; i--) put_bit(channel, static_cast<int>(value >> i));
}

// Appends count bytes that start `shift` bits into source; reads the byte
// after the last one it copies.
static void store_shifted_bytes(BitChannel *channel, const unsigned char *source, unsigned shift,
                                uint64_t count) {
  while (count > 0) {
    if (channel->buffer_fill == CHANNEL_BUFFER_SIZE) flush_buffer(channel);
    size_t room = CHANNEL_BUFFER_SIZE - channel->buffer_fill;
    size_t run = count < room ? static_cast<size_t>(count) : room;
    copy_shifted_bytes(channel->buffer + channel->buffer_fill, source, shift, run);
    channel->buffer_fill += run;
    source += run;
    count -= run;
  }
}

void put_bits(BitChannel *channel, const unsigned char *source, uint64_t first_bit,
              uint64_t count) {
  while (count > 0 && channel->pending_count % 8 != 0) {
    put_bit(channel, bit_at(source, first_bit++));
    count--;
  }
  // Whole bytes go straight to the buffer; the last 1 to 8 bits go through
  // put_bit so that a full last byte stays held, as put_bit would hold it.
  if (count > 8) {
    if (channel->pending_count == 8) store_byte(channel, static_cast<uint8_t>(channel->pending));
    uint64_t whole = (count - 1) / 8;
    store_shifted_bytes(channel, source + (first_bit >> 3), first_bit & 7, whole);
    first_bit += whole * 8;
    count -= whole * 8;
    channel->pending = 0;
    channel->pending_count = 0;
  }
  while (count > 0) {
    put_bit(channel, bit_at(source, first_bit++));
    count--;
  }
}

void close_channel(BitChannel *channel) {
  if (channel->direction == 'w') {
    while (channel->pending_count < 8) {
      channel->pending <<= 1;
      channel->pending_count++;
    }
    store_byte(channel, static_cast<uint8_t>(channel->pending));
    flush_buffer(channel);
    open_output = nullptr;
    set_work_before_exit(nullptr);
  }
  if (!close_file(channel->file)) {
    if (channel->direction == 'w') report_write_failure();
    report_read_failure();
  }
  free(channel);
}
