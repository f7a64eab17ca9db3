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

// A scan that ends sooner needs no line; a line redrawn more often flickers.
constexpr int64_t FIRST_DRAW_MS = 1000;
constexpr int64_t REDRAW_MS = 250;

const char *const UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
constexpr unsigned LAST_UNIT = sizeof UNITS / sizeof UNITS[0] - 1;

// The widest figure format_size writes: below 1024 of a unit, one decimal.
constexpr size_t WIDEST_SIZE = sizeof "1023.9 MiB" - 1;
// The longest line: the escaped program name and the widest figures.
constexpr size_t LINE_ROOM = PRINTABLE_NAME_SIZE - 1 + sizeof ": scanning " - 1 + WIDEST_SIZE +
                             sizeof " of " - 1 + WIDEST_SIZE + sizeof " (100%)" - 1 + 1;

struct ProgressLine {
  bool active;
  bool ever_drawn;
  uint64_t total;  // bytes of the input
  int64_t started_ms;
  int64_t drawn_ms;
  int width;  // columns the line covers on the screen now; 0 once wiped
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

// Rounded down, so 100% means all of it; an input that grew stays at 100%.
unsigned percent_of(uint64_t done, uint64_t total) {
  if (done >= total) return 100;
  return static_cast<unsigned>(done <= UINT64_MAX / 100 ? done * 100 / total
                                                        : done / (total / 100));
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

void draw(uint64_t done) {
  char done_text[32], total_text[32];
  format_size(done_text, sizeof done_text, done);
  format_size(total_text, sizeof total_text, line.total);
  char text[LINE_ROOM];
  int columns =
      snprintf(text, sizeof text, "%s: scanning %s of %s (%u%%)", printable_name(program_name).text,
               done_text, total_text, percent_of(done, line.total));
  // A line that wraps could no longer be wiped by going back to its start.
  int screen = standard_error_columns();
  if (screen > 0 && columns >= screen) return;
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
    draw(bytes_done);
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
