// SPDX-License-Identifier: MIT
// The first pass: markers found at every bit offset, the input cut at them, the blocks listed.
#include "recovery/scan.h"

#include <cinttypes>

#include "bit_channel.h"
#include "fatal_reports.h"
#include "formatted_write.h"
#include "printable_name.h"
#include "progress_line.h"
#include "recovery/block_list.h"
#include "recovery/input_file.h"
#include "recovery/marker_positions.h"
#include "recovery/output_directory.h"
#include "recovery/scan_workers.h"
#include "run_context.h"

BitPosition block_first[SV_MAX_HANDLED_BLOCKS];
BitPosition block_last[SV_MAX_HANDLED_BLOCKS];
int block_count;

namespace {

// Anything shorter between two markers cannot hold a compressed block.
constexpr BitPosition MIN_BLOCK_BITS = 130;
// A cut-off last segment shorter than this is not worth mentioning.
constexpr BitPosition MIN_TAIL_BITS = 40;

// Segment k starts after the k-th marker; segment 0 is what precedes the first.
// Where a segment ends is needed only while it is being closed.
BitPosition segment_first[SV_MAX_HANDLED_BLOCKS + 1];
int segment_index;

// A marker has just ended; bit_position counts the bits up to and including its last.
void cut_at_marker(BitPosition bit_position) {
  BitPosition first = segment_first[segment_index];
  BitPosition last = bit_position > BACK_BEFORE_MARKER ? bit_position - BACK_BEFORE_MARKER : 0;
  if (segment_index > 0 && last >= first && last - first >= MIN_BLOCK_BITS) {
    clear_progress_line();
    write_message("   block %d runs from %" PRIu64 " to %" PRIu64 "\n", block_count + 1, first,
                  last);
    block_first[block_count] = first;
    block_last[block_count] = last;
    block_count++;
  }
  // Checked after the listing, so the segment this marker closed is still shown.
  if (segment_index >= SV_MAX_HANDLED_BLOCKS) {
    abandon_scan_workers();
    report_block_limit();
  }
  segment_index++;
  segment_first[segment_index] = bit_position;
}

bool cut_at_each_marker(void * /*context*/, BitPosition bit_position) {
  cut_at_marker(bit_position);
  return true;
}

// The last segment has no closing marker: it is only shown, never extracted.
void measure_trailing_segment(BitPosition bit_position) {
  BitPosition first = segment_first[segment_index];
  if (bit_position - first < MIN_TAIL_BITS) return;
  if (segment_index > 0)
    write_message("   block %d runs from %" PRIu64 " to %" PRIu64 " (incomplete)\n", segment_index,
                  first, bit_position - 1);
}

}  // namespace

void scan() {
  int file = open_input_for_scan();
  prepare_output_directory(file);
  BitChannel *channel = open_reading_channel(file);
  limit_reads(channel, read_limit_of(input_identity));
  write_message("%s: searching for block boundaries ...\n", printable_name(program_name).text);
  start_progress_line(file, input_identity);

  segment_index = 0;
  block_count = 0;
  segment_first[0] = 0;

  // A large file is read by several threads at once, one range each; what
  // they find is listed here, in file order, as this thread finds it below.
  uint64_t size = 0, split_end = 0;
  int workers = scan_workers_for(file, input_identity, &size);
  if (workers > 1 &&
      split_scan(file, size, read_limit_of(input_identity), workers, cut_at_marker, &split_end)) {
    finish_progress_line();
    measure_trailing_segment(8 * static_cast<BitPosition>(split_end));
    close_channel(channel);
    return;
  }

  // Byte positions in the file at which a marker may start.
  int64_t next_start = FIRST_MARKER_START;
  int64_t delivered = 0;
  for (;;) {
    const unsigned char *bytes;
    auto count = static_cast<int64_t>(take_bytes(channel, &bytes));
    int64_t end = delivered + count;
    // Every start whose MARKER_REACH bytes after it have come; at the end of
    // the data the slack's zeros stand in for them, and the marker must fit.
    int64_t stop = count > 0 ? end - static_cast<int64_t>(MARKER_REACH) : end;
    if (stop > next_start) {
      find_marker_positions(bytes, static_cast<uint64_t>(delivered), next_start, stop,
                            static_cast<uint64_t>(end), cut_at_each_marker, nullptr);
      next_start = stop;
    }
    delivered = end;
    tick_progress_line(static_cast<uint64_t>(delivered));
    if (count == 0) break;
  }
  finish_progress_line();
  measure_trailing_segment(static_cast<BitPosition>(8 * delivered));
  close_channel(channel);
}
