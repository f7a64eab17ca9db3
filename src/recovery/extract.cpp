// SPDX-License-Identifier: MIT
// The second pass: each listed block copied into a one-block stream of its own.
#include "recovery/extract.h"

#include <algorithm>
#include <cstdlib>

#include "bit_channel.h"
#include "fatal_reports.h"
#include "formatted_write.h"
#include "platform/platform.h"
#include "printable_name.h"
#include "recovery/block_list.h"
#include "recovery/input_file.h"
#include "recovery/output_file.h"
#include "recovery/output_names.h"
#include "run_context.h"
#include "stream_format.h"

namespace {

void put_marker(BitChannel *channel, uint64_t marker) {
  for (int shift = MARKER_BITS - 8; shift >= 0; shift -= 8)
    put_byte(channel, static_cast<uint8_t>(marker >> shift));
}

// Creates the file for block_number and writes what precedes the block's bits.
BitChannel *start_output(int block_number) {
  make_output_name(block_number);
  write_message("   writing block %d to `%s' ...\n", block_number,
                printable_name(output_path).text);
  // The memory first: a failed allocation must leave an older file at the
  // name as it was.
  BitChannel *output = open_writing_channel(-1);
  // Until it is complete, an interruption removes the file; created and
  // marked in one step, so that none can come between and leave it empty.
  hold_interruptions();
  output->file = create_output_file(input_identity);
  if (output->file >= 0) remove_on_interruption(output_path, output->file);
  release_interruptions();
  if (output->file < 0) report_cannot_write();
  for (unsigned char c : STREAM_HEADER) put_byte(output, c);
  put_marker(output, BLOCK_MARKER);
  return output;
}

void finish_output(BitChannel *output, uint32_t block_check) {
  put_marker(output, END_MARKER);
  put_word32(output, block_check);
  // Complete once closed: an interruption meanwhile waits, and then leaves it.
  hold_interruptions();
  close_channel(output);
  keep_on_interruption();
  release_interruptions();
}

// The data ran out before the last listed block was closed: the input has
// shrunk since the scan. Whatever was copied of the open block is kept.
[[noreturn]] void report_early_end(int block_number, BitChannel *output) {
  keep_on_interruption();
  if (output != nullptr) close_channel(output);
  write_message("%s: `%s' ended before block %d was complete; was it changed during the run?\n",
                printable_name(program_name).text, printable_name(input_path).text, block_number);
  warn_outputs_incomplete();
  exit(1);
}

}  // namespace

void extract() {
  write_message("%s: splitting into blocks\n", printable_name(program_name).text);
  BitChannel *channel = open_reading_channel(open_input_for_extraction());
  // A file or a disk is read only where its blocks lie; whatever else has
  // no position to move to and is read through.
  const bool by_position =
      input_identity.kind == FileKind::regular || input_identity.kind == FileKind::block_device;

  int current_block = 0;
  uint32_t block_check = 0;
  BitChannel *output = nullptr;
  // The current delivery holds the bits [begin, end); none before the first.
  const unsigned char *bytes = nullptr;
  BitPosition begin = 0;
  BitPosition end = 0;
  for (;;) {
    for (;;) {
      BitPosition first = block_first[current_block];
      BitPosition last = block_last[current_block];
      // The file is created once the data has reached the block's first bit.
      if (output == nullptr) {
        if (first > end) break;
        output = start_output(current_block + 1);
        block_check = 0;
      }
      BitPosition from = std::max(first, begin);
      BitPosition to = std::min(last + 1, end);
      if (from < to) {
        put_bits(output, bytes, from - begin, to - from);
        // The block's first bits are its check value, and the stream's;
        // they may come in more than one delivery.
        for (BitPosition bit = from; bit < std::min(to, first + CHECK_VALUE_BITS); bit++)
          block_check = (block_check << 1) | static_cast<uint32_t>(bit_at(bytes, bit - begin));
      }
      if (last >= end) break;
      finish_output(output, block_check);
      output = nullptr;
      if (++current_block == block_count) {
        write_message("%s: finished\n", printable_name(program_name).text);
        close_channel(channel);
        return;
      }
    }
    // Between blocks the channel moves on to the next one's first byte; a
    // delivery with nothing in it then lets its file be created there.
    BitPosition next_byte = output == nullptr ? block_first[current_block] / 8 * 8 : end;
    if (next_byte > end) {
      if (!skip_to(channel, next_byte / 8, by_position))
        report_early_end(current_block + 1, output);
      begin = end = next_byte;
      continue;
    }
    size_t count = take_bytes(channel, &bytes);
    if (count == 0) report_early_end(current_block + 1, output);
    begin = end;
    end = begin + 8 * BitPosition{count};
  }
}
