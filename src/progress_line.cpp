// SPDX-License-Identifier: MIT
// The scan's status line on a terminal: when it shows, what it says, how it is wiped.
#include "progress_line.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "formatted_write.h"
#include "printable_name.h"
#include "run_context.h"

bool (*progress_clock)(int64_t *now) = monotonic_milliseconds;

namespace {

// The line's text, all of it decided here:
//
//   PROGRAM: scanning DONE of TOTAL (PERCENT%), RATE, LEFT left
//
// - DONE and TOTAL: bytes in binary units (B, KiB, MiB, ... EiB), to the
//   nearest tenth of the largest unit that keeps the figure below 1024
//   ("1.2 GiB", "0.0 B").
// - PERCENT: DONE of TOTAL rounded down, so that 100 means all of it; an
//   input that grew stays at 100.
// - RATE: the bytes scanned per second since the earliest redraw within the
//   last RATE_WINDOW_MS (since the start while the scan is younger, since
//   the last redraw when none was that recent), in decimal units as disks and
//   links are rated (B/s, kB/s, MB/s, ... EB/s): the largest unit that keeps
//   the figure at 1 or more, rounded to one decimal below 10 and to a whole
//   number from 10 on ("2.5 GB/s", "310 MB/s"); bytes a second are always
//   whole ("512 B/s").
// - LEFT: the bytes still to scan at RATE, rounded up to the second: "N s"
//   below a minute, "N min" below an hour (minutes rounded up), "N h M min"
//   from an hour on. Left out when RATE is 0 or nothing is left to scan.
// - On a screen too narrow for the whole line, RATE and LEFT are left out;
//   if that still does not fit, nothing is drawn.

// A scan that ends sooner needs no line; a line redrawn more often flickers.
constexpr int64_t FIRST_DRAW_MS = 1000;
constexpr int64_t REDRAW_MS = 250;
// Long enough to even out the bursts of a disk, short enough to follow a
// change of speed within a few redraws.
constexpr int64_t RATE_WINDOW_MS = 5000;

const char *const UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
constexpr unsigned LAST_UNIT = sizeof UNITS / sizeof UNITS[0] - 1;
const char *const RATE_UNITS[] = {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s", "EB/s"};
constexpr unsigned LAST_RATE_UNIT = sizeof RATE_UNITS / sizeof RATE_UNITS[0] - 1;

// The widest figures the functions below write.
constexpr size_t WIDEST_SIZE = sizeof "1023.9 MiB" - 1;
constexpr size_t WIDEST_RATE = sizeof "999 kB/s" - 1;
constexpr size_t WIDEST_LEFT = sizeof "5124095576030432 h 59 min" - 1;
// The longest line: the escaped program name and the widest figures.
constexpr size_t LINE_ROOM = PRINTABLE_NAME_SIZE - 1 + sizeof ": scanning " - 1 + WIDEST_SIZE +
                             sizeof " of " - 1 + WIDEST_SIZE + sizeof " (100%)" - 1 + sizeof ", " -
                             1 + WIDEST_RATE + sizeof ", " - 1 + WIDEST_LEFT + sizeof " left" - 1 +
                             1;

// The bytes done at the redraws within the rate's window, the oldest first:
// with a redraw at most every REDRAW_MS, the window holds this many at most.
constexpr size_t SAMPLES = RATE_WINDOW_MS / REDRAW_MS + 2;
struct Sample {
  int64_t ms;
  uint64_t done;
};

struct ProgressLine {
  bool active;
  bool ever_drawn;
  uint64_t total;  // bytes of the input
  int64_t started_ms;
  int64_t drawn_ms;
  int width;  // columns the line covers on the screen now; 0 once wiped
  Sample samples[SAMPLES];
  size_t sample_count;
};

ProgressLine line;

// "1.2 GiB": bytes to the nearest tenth of the largest binary unit that
// keeps the figure below 1024.
void format_size(char *out, size_t room, uint64_t bytes) {
  unsigned unit = 0;
  while (unit < LAST_UNIT && (bytes >> (10 * (unit + 1))) > 0) unit++;
  unsigned shift = 10 * unit;
  uint64_t whole = bytes >> shift;
  uint64_t tenths = 0;
  if (unit > 0) {
    // rest * 10 stays below 2^64 for every unit up to EiB.
    uint64_t rest = bytes - (whole << shift);
    tenths = (rest * 10 + (uint64_t{1} << (shift - 1))) >> shift;
  }
  if (tenths == 10) {
    whole++;
    tenths = 0;
  }
  if (whole == 1024 && unit < LAST_UNIT) {
    whole = 1;
    unit++;
  }
  snprintf(out, room, "%" PRIu64 ".%" PRIu64 " %s", whole, tenths, UNITS[unit]);
}

// "310 MB/s", "2.5 GB/s", "512 B/s": see the rules above.
void format_rate(char *out, size_t room, uint64_t per_second) {
  unsigned unit = 0;
  uint64_t scale = 1;
  while (unit < LAST_RATE_UNIT && per_second / scale >= 1000) {
    scale *= 1000;
    unit++;
  }
  for (;;) {
    // In tenths of the unit, rounded to the nearest; scale / 10 is whole
    // for every unit past bytes.
    uint64_t tenths = unit == 0
                          ? per_second * 10
                          : per_second / (scale / 10) + (per_second % (scale / 10) >= scale / 20);
    if (unit > 0 && tenths < 100) {
      snprintf(out, room, "%" PRIu64 ".%" PRIu64 " %s", tenths / 10, tenths % 10, RATE_UNITS[unit]);
      return;
    }
    uint64_t whole =
        unit == 0 ? per_second : per_second / scale + (per_second % scale >= scale / 2);
    // 999.5 and more of a unit round to a thousand: one of the next.
    if (whole < 1000 || unit == LAST_RATE_UNIT) {
      snprintf(out, room, "%" PRIu64 " %s", whole, RATE_UNITS[unit]);
      return;
    }
    scale *= 1000;
    unit++;
  }
}

// "42 s", "12 min", "3 h 5 min": seconds, as the rules above round them.
void format_time_left(char *out, size_t room, uint64_t seconds) {
  if (seconds < 60) {
    snprintf(out, room, "%" PRIu64 " s", seconds);
    return;
  }
  uint64_t minutes = seconds / 60 + (seconds % 60 != 0);
  if (minutes < 60) {
    snprintf(out, room, "%" PRIu64 " min", minutes);
    return;
  }
  snprintf(out, room, "%" PRIu64 " h %" PRIu64 " min", minutes / 60, minutes % 60);
}

// Rounded down, so 100% means all of it; an input that grew stays at 100%.
unsigned percent_of(uint64_t done, uint64_t total) {
  if (done >= total) return 100;
  return static_cast<unsigned>(done <= UINT64_MAX / 100 ? done * 100 / total
                                                        : done / (total / 100));
}

// Notes `done` at `now` and returns RATE, as the rules above measure it.
uint64_t rate_at(int64_t now, uint64_t done) {
  size_t old = 0;
  while (old < line.sample_count && now - line.samples[old].ms > RATE_WINDOW_MS) old++;
  // None that recent: the scan stalled since the last note, which then
  // spans the stall.
  if (old == line.sample_count) old--;
  const Sample from = line.samples[old];
  size_t kept = line.sample_count - old;
  for (size_t i = 0; i < kept; i++) line.samples[i] = line.samples[old + i];
  if (kept == SAMPLES) {
    for (size_t i = 1; i < kept; i++) line.samples[i - 1] = line.samples[i];
    kept--;
  }
  line.samples[kept] = Sample{now, done};
  line.sample_count = kept + 1;
  uint64_t bytes = done > from.done ? done - from.done : 0;
  auto ms = static_cast<uint64_t>(now - from.ms);
  if (ms == 0) return 0;
  // bytes * 1000 / ms without the product's overflow.
  return bytes / ms * 1000 + bytes % ms * 1000 / ms;
}

// What wipes a line `width` columns wide, for an interruption to write.
// Set before the line is drawn: blanks over a shorter line do no harm.
void wipe_if_interrupted(int width) {
  char wipe[LINE_ROOM + 2];
  size_t blanks = static_cast<size_t>(width) < LINE_ROOM ? static_cast<size_t>(width) : LINE_ROOM;
  wipe[0] = '\r';
  memset(wipe + 1, ' ', blanks);
  wipe[blanks + 1] = '\r';
  wipe_on_interruption(wipe, width > 0 ? blanks + 2 : 0);
}

void draw(uint64_t done, uint64_t per_second) {
  char done_text[32], total_text[32], rate_text[32], left_text[48];
  format_size(done_text, sizeof done_text, done);
  format_size(total_text, sizeof total_text, line.total);
  format_rate(rate_text, sizeof rate_text, per_second);
  // Held whole: its text lives as long as it does.
  const auto program_shown = printable_name(program_name);
  const char *program = program_shown.text;
  unsigned percent = percent_of(done, line.total);
  char text[LINE_ROOM];
  int columns;
  if (per_second > 0 && done < line.total) {
    uint64_t left = line.total - done;
    format_time_left(left_text, sizeof left_text, left / per_second + (left % per_second != 0));
    columns = snprintf(text, sizeof text, "%s: scanning %s of %s (%u%%), %s, %s left", program,
                       done_text, total_text, percent, rate_text, left_text);
  } else {
    columns = snprintf(text, sizeof text, "%s: scanning %s of %s (%u%%), %s", program, done_text,
                       total_text, percent, rate_text);
  }
  // A line that wraps could no longer be wiped by going back to its start.
  int screen = standard_error_columns();
  if (screen > 0 && columns >= screen) {
    columns = snprintf(text, sizeof text, "%s: scanning %s of %s (%u%%)", program, done_text,
                       total_text, percent);
    if (columns >= screen) return;
  }
  // Blanks cover what a longer line before left on the screen.
  int blanks = line.width > columns ? line.width - columns : 0;
  if (columns > line.width) wipe_if_interrupted(columns);
  write_message("\r%s%*s", text, blanks, "");
  if (columns > line.width) line.width = columns;
}

}  // namespace

void start_progress_line(int file, const FileIdentity &input) {
  int saved = errno;
  line = ProgressLine{};
  if (standard_error_is_terminal()) {
    if (input.kind == FileKind::regular)
      line.total = input.size;
    else if (input.kind == FileKind::block_device)
      line.total = device_size(file);
    line.active = line.total > 0 && progress_clock(&line.started_ms);
    line.samples[0] = Sample{line.started_ms, 0};
    line.sample_count = 1;
  }
  errno = saved;
}

void tick_progress_line(uint64_t bytes_done) {
  if (!line.active) return;
  int saved = errno;
  int64_t now;
  if (progress_clock(&now) && now - line.started_ms >= FIRST_DRAW_MS &&
      (!line.ever_drawn || now - line.drawn_ms >= REDRAW_MS)) {
    line.ever_drawn = true;
    line.drawn_ms = now;
    draw(bytes_done, rate_at(now, bytes_done));
  }
  errno = saved;
}

void clear_progress_line() {
  if (line.width == 0) return;
  int saved = errno;
  write_message("\r%*s\r", line.width, "");
  line.width = 0;
  wipe_if_interrupted(0);
  errno = saved;
}

void finish_progress_line() {
  clear_progress_line();
  line.active = false;
}
