// SPDX-License-Identifier: MIT
// The first pass: where it cuts, what it lists, and the block limit.
#include "recovery/scan.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <gtest/gtest.h>
#ifdef _WIN32
#include "platform/windows/windows_system.h"
#else
#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "bit_channel.h"
#include "expected_text.h"
#include "platform/platform.h"
#include "progress_line.h"
#include "recovery/block_list.h"
#include "recovery/scan_workers.h"
#include "run_context.h"
#include "run_tool.h"
#include "stream_builder.h"
#ifdef _WIN32
#include "windows_console.h"
#endif

namespace {

// Runs the scan on `input`, after `prepare` when given; the block list comes
// back on standard output.
ToolRun scan_of(const BitString &input, ErrorSink sink = ErrorSink::file,
                void (*prepare)() = nullptr) {
  TempDir dir;
  write_file(dir / "in.slv", input.bytes);
  return run_in_child(sink, [&] {
    if (!enter_directory(dir.path)) return 99;
    if (prepare != nullptr) prepare();
    snprintf(program_name, NAME_BUFFER_SIZE, "selvmend");
    snprintf(input_path, NAME_BUFFER_SIZE, "in.slv");
    scan();
    for (int i = 0; i < block_count; i++)
      printf("%" PRIu64 " %" PRIu64 "\n", block_first[i], block_last[i]);
    return 0;
  });
}

// A header, a block marker, `payload` random bits and an end marker.
BitString lone_block(uint64_t payload, uint64_t seed) {
  BitString s;
  append_header(s);
  append_block_marker(s);
  std::mt19937_64 random(seed);
  append_random_bits(s, payload, random);
  append_end_marker(s);
  return s;
}

TEST(Scan, ListsEveryBlockOfAWellFormedStreamAndFillsTheBlockList) {
  BuiltStream stream = build_stream({500, 131, 1000}, 1);
  ToolRun run = scan_of(stream.bits);
  std::string listing = SEARCHING, list;
  for (size_t i = 0; i < stream.blocks.size(); i++) {
    listing += block_line(static_cast<int>(i) + 1, stream.blocks[i].first, stream.blocks[i].second);
    list += std::to_string(stream.blocks[i].first) + " " + std::to_string(stream.blocks[i].second) +
            "\n";
  }
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, listing);
  EXPECT_EQ(run.out, list);
}

TEST(Scan, JoinedStreamsNumberOnBecauseTheGapBetweenThemIsDropped) {
  BuiltStream a = build_stream({300, 400}, 2), b = build_stream({500}, 3);
  ToolRun run = scan_of(joined(a.bits, b.bits));
  EXPECT_EQ(run.err,
            SEARCHING + block_line(1, a.blocks[0].first, a.blocks[0].second) +
                block_line(2, a.blocks[1].first, a.blocks[1].second) +
                block_line(3, a.bits.size + b.blocks[0].first, a.bits.size + b.blocks[0].second));
}

TEST(Scan, KeepsSegmentsOfAtLeast131BitsAndDropsShorterOnes) {
  for (uint64_t length : {130, 131}) {
    BitString s = lone_block(length, length);
    append_bits(s, 0xDEADBEEF, 32);
    pad_to_byte(s);
    ToolRun run = scan_of(s);
    EXPECT_EQ(run.err, SEARCHING + (length == 131 ? block_line(1, 80, 210) : "")) << length;
  }
}

// Markers back to back, or overlapping by the bits the patterns share,
// are both found; the segment between them is never listed.
TEST(Scan, FindsBackToBackAndOverlappingMarkers) {
  struct Case {
    const char *name;
    uint64_t second_marker;
    unsigned overlap;
  };
  for (const Case &c :
       {Case{"back to back", TEST_END_MARKER, 0}, Case{"end over end", TEST_END_MARKER, 3},
        Case{"block over end", TEST_BLOCK_MARKER, 2}}) {
    BitString s;
    append_header(s);
    append_end_marker(s);
    append_bits(s, c.second_marker, 48 - c.overlap);
    std::mt19937_64 random(5);
    append_random_bits(s, 300 + c.overlap, random);
    pad_to_byte(s);
    uint64_t second_end = 32 + 48 + 48 - c.overlap;
    ToolRun run = scan_of(s);
    EXPECT_EQ(run.err, SEARCHING + block_line(2, second_end, s.size - 1, true)) << c.name;
  }
}

// The window starts out as zeros, so a marker that has lost its leading
// zero bits at the start of the file still counts.
TEST(Scan, RecognisesAMarkerWhoseLeadingZerosFallBeforeTheFile) {
  for (auto [marker, kept] : {std::pair{TEST_BLOCK_MARKER, 46u}, std::pair{TEST_END_MARKER, 45u}}) {
    BitString s;
    append_bits(s, marker, kept);
    std::mt19937_64 random(kept);
    append_random_bits(s, 300, random);
    append_end_marker(s);
    append_bits(s, 0, 32);
    pad_to_byte(s);
    EXPECT_EQ(scan_of(s).err, SEARCHING + block_line(1, kept, kept + 299)) << kept;
  }
}

TEST(Scan, ListsNothingWithoutAMarker) {
  BitString noise;
  std::mt19937_64 random(9);
  append_random_bits(noise, 8 * 4096, random);
  for (const BitString &s : {noise, BitString{}}) {
    ToolRun run = scan_of(s);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, SEARCHING);
    EXPECT_EQ(run.out, "");
  }
}

TEST(Scan, ShowsACutOffLastBlockAsIncompleteWithoutListingIt) {
  BuiltStream stream = build_stream({400, 500, 600}, 4);
  BitString cut = truncated(stream.bits, stream.blocks[2].first + 333);
  pad_to_byte(cut);
  ToolRun run = scan_of(cut);
  EXPECT_EQ(run.err, SEARCHING + block_line(1, stream.blocks[0].first, stream.blocks[0].second) +
                         block_line(2, stream.blocks[1].first, stream.blocks[1].second) +
                         block_line(3, stream.blocks[2].first, cut.size - 1, true));
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2);
}

// Only delivered bits count: 40 after the last marker are shown, 39 are
// not, so the trailer of a well-formed stream (at most 39 bits) never is.
TEST(Scan, MeasuresTheTrailingSegmentInDeliveredBits) {
  for (uint64_t tail : {39, 40}) {
    BitString s = lone_block(240 - tail, tail);
    uint64_t first = s.size;
    std::mt19937_64 random(tail + 1);
    append_random_bits(s, tail, random);
    ASSERT_EQ(s.size % 8, 0u);
    EXPECT_EQ(scan_of(s).err, SEARCHING + block_line(1, 80, first - 49) +
                                  (tail == 40 ? block_line(2, first, s.size - 1, true) : ""));
  }
  BuiltStream seven_zero_bits = build_stream({137}, 6);
  EXPECT_EQ(seven_zero_bits.bits.size, 32 + 48 + 137 + 48 + 32 + 7u);
  EXPECT_EQ(scan_of(seven_zero_bits.bits).err, SEARCHING + block_line(1, 80, 216));
}

// One marker more than the tables hold ends the run after the listing.
TEST(Scan, AcceptsTheLastMarkerTheTablesHoldAndRefusesTheNext) {
  const int limit = SV_MAX_HANDLED_BLOCKS;
  for (int markers : {limit, limit + 1}) {
    BitString s;
    append_header(s);
    std::mt19937_64 random(8);
    for (int i = 0; i < markers; i++) {
      append_block_marker(s);
      append_random_bits(s, 131, random);
    }
    pad_to_byte(s);
    ToolRun run = scan_of(s);
    uint64_t segment_first = 80 + 179 * uint64_t(limit - 1);  // of segment `limit`
    std::string ending = markers == limit
                             ? block_line(limit - 1, segment_first - 179, segment_first - 49) +
                                   block_line(limit, segment_first, s.size - 1, true)
                             : block_line(limit, segment_first, segment_first + 130) +
                                   block_limit_lines("in.slv", limit);
    EXPECT_EQ(run.status, markers == limit ? 0 : 1);
    EXPECT_TRUE(EndsWith(run.err, ending)) << markers << " markers";
  }
}

// A slow scan: the input comes in small pieces and the clock moves 300 ms
// at every look, so the status line is drawn after every delivery from the
// first second on. The failing variant fails every read after the twentieth.
// Split into ranges, the file is read by threads of its own that the status
// line does not wait for: the clock moves more than a second at every look.
int64_t slow_clock_ms;
int reads_done;
int scan_threads = 1;
bool slow_clock(int64_t *now) {
  slow_clock_ms += scan_threads > 1 ? 1100 : 300;
  *now = slow_clock_ms;
  return true;
}
#ifdef _WIN32
// A console keeps what it shows, not the bytes that drew it: before each
// read, the row the cursor is on is looked at for a status line. (A child
// is a thread of this process on Windows, so the note reaches the test.)
bool status_line_seen;
std::vector<std::string> status_lines_seen;
void look_at_the_console() {
  std::string row = console_cursor_row(GetStdHandle(STD_ERROR_HANDLE));
  if (row.rfind("selvmend: scanning ", 0) == 0) {
    status_line_seen = true;
    status_lines_seen.push_back(row);
  }
}
#endif
ptrdiff_t small_reads(int file, void *buffer, size_t size) {
  reads_done++;
#ifdef _WIN32
  look_at_the_console();
#endif
  return read_file(file, buffer, std::min<size_t>(size, 64));
}
ptrdiff_t failing_reads(int file, void *buffer, size_t size) {
  if (reads_done >= 20) {
    errno = EIO;
    return -1;
  }
  return small_reads(file, buffer, size);
}
// The same reads at an offset, for the threads of a split scan: failing
// from the byte the twentieth read of 64 would reach.
constexpr uint64_t FIRST_FAILING_BYTE = 20 * 64;
ptrdiff_t small_reads_at(int file, void *buffer, size_t size, uint64_t offset) {
  return read_file_at(file, buffer, std::min<size_t>(size, 64), offset);
}
ptrdiff_t failing_reads_at(int file, void *buffer, size_t size, uint64_t offset) {
  if (offset >= FIRST_FAILING_BYTE) {
    errno = EIO;
    return -1;
  }
  return small_reads_at(file, buffer, size, offset);
}
void slow_scan() {
  slow_clock_ms = 0;
  reads_done = 0;
  progress_clock = slow_clock;
  channel_read = small_reads;
  channel_read_at = small_reads_at;
  split_scan_threshold = 1;
  split_scan_unit = 64;
}
void failing_slow_scan() {
  slow_scan();
  channel_read = failing_reads;
  channel_read_at = failing_reads_at;
}

// A screen narrower than the status line, which then never shows. Standard
// error a file has no screen to narrow.
constexpr int NARROW_COLUMNS = 40;
void narrow_slow_scan() {
  slow_scan();
#ifdef _WIN32
  HANDLE screen = GetStdHandle(STD_ERROR_HANDLE);
  SMALL_RECT window = {0, 0, NARROW_COLUMNS - 1, 24};
  if (SetConsoleWindowInfo(screen, TRUE, &window))
    SetConsoleScreenBufferSize(screen, {NARROW_COLUMNS, 2000});
#else
  struct winsize size {};
  size.ws_col = NARROW_COLUMNS;
  size.ws_row = 24;
  (void)ioctl(STDERR_FILENO, TIOCSWINSZ, &size);
#endif
}

// The rows a terminal shows after `bytes`: a carriage return goes back to
// the start of the row, a line feed to a new one; blanks at row ends dropped.
std::vector<std::string> screen_of(const std::string &bytes) {
  std::vector<std::string> rows(1);
  size_t column = 0;
  for (char c : bytes) {
    if (c == '\r' || c == '\n') {
      if (c == '\n') rows.emplace_back();
      column = 0;
      continue;
    }
    std::string &row = rows.back();
    if (row.size() <= column) row.resize(column + 1, ' ');
    row[column++] = c;
  }
  for (std::string &row : rows) row.erase(row.find_last_not_of(' ') + 1);
  return rows;
}

#ifdef _WIN32
// The rows a console `columns` wide (0: wide enough) shows for `rows`.
std::vector<std::string> wrapped(const std::vector<std::string> &rows, int columns) {
  if (columns == 0) return rows;
  std::vector<std::string> out;
  for (const std::string &row : rows) {
    size_t at = 0;
    do {
      out.push_back(row.substr(at, static_cast<size_t>(columns)));
      at += static_cast<size_t>(columns);
    } while (at < row.size());
  }
  return out;
}
#endif

// The first row where the screens differ, or "" when they are alike; the
// listings are too long for a full comparison to be read.
std::string first_difference(const std::vector<std::string> &shown,
                             const std::vector<std::string> &expected) {
  for (size_t i = 0; i < std::max(shown.size(), expected.size()); i++) {
    const std::string none = "(no row)";
    const std::string &a = i < shown.size() ? shown[i] : none;
    const std::string &b = i < expected.size() ? expected[i] : none;
    if (a != b) return "row " + std::to_string(i) + " shows \"" + a + "\", not \"" + b + "\"";
  }
  return "";
}

// On a terminal the status line comes and goes, and the screen ends up
// showing exactly what a file gets: the line is wiped before every block
// line, the incomplete line and a report, and at the end.
TEST(Scan, WipesItsStatusLineOffATerminalBeforeEveryOtherLine) {
  BuiltStream stream = build_stream({3000, 4000, 5000}, 10);
  BitString cut = truncated(stream.bits, stream.blocks[2].first + 2000);
  pad_to_byte(cut);
#ifndef _WIN32
  // Zeros first, for a second of scanning before the markers; the last 20
  // markers back to back, so that the report follows the status line and
  // not a block line.
  BitString many;
  append_bits(many, 0, 8 * 2000);
  std::mt19937_64 random(11);
  for (int i = 0; i <= SV_MAX_HANDLED_BLOCKS; i++) {
    append_block_marker(many);
    if (i < SV_MAX_HANDLED_BLOCKS - 20) append_random_bits(many, 131, random);
  }
  pad_to_byte(many);
#endif
  struct Case {
    const char *name;
    const BitString &input;
    void (*prepare)();
    int columns = 0;  // of a narrow screen, where the status line never shows
  };
  const Case cases[] = {
      {"blocks and a cut-off end", cut, slow_scan},
      {"a failed read", stream.bits, failing_slow_scan},
      {"a screen narrower than the status line", cut, narrow_slow_scan, NARROW_COLUMNS},
#ifndef _WIN32
      // Under wine every write to a console goes through its host: the
      // 50000 block lines would take many minutes there.
      {"too many markers", many, slow_scan},
#endif
  };
  // Split into three ranges as well, on POSIX: on Windows the console is
  // looked at before each read, which the threads of a split scan make at
  // any moment.
#ifdef _WIN32
  const int threads[] = {1};
#else
  const int threads[] = {1, 3};
#endif
  std::string single_pass[sizeof cases / sizeof cases[0]];
  for (int workers : threads) {
    ScanThreads setting(workers);
    scan_threads = workers;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
      const Case &c = cases[i];
      ToolRun plain = scan_of(c.input, ErrorSink::file, c.prepare);
      if (workers == 1) single_pass[i] = plain.err;
      EXPECT_EQ(plain.err, single_pass[i]) << c.name << ", " << workers << " threads";
#ifdef _WIN32
      status_line_seen = false;
      ToolRun shown = scan_of(c.input, ErrorSink::terminal, c.prepare);
      EXPECT_EQ(status_line_seen, c.columns == 0) << c.name;
      // The console's screen, which wraps long rows and holds the end of a
      // long listing only.
      std::vector<std::string> expected = wrapped(screen_of(plain.err), c.columns);
      std::vector<std::string> on_screen = screen_of(shown.err);
      if (expected.size() > on_screen.size())
        expected.erase(expected.begin(), expected.end() - static_cast<long>(on_screen.size()));
      EXPECT_EQ(first_difference(on_screen, expected), "") << c.name;
#else
      ToolRun shown = scan_of(c.input, ErrorSink::terminal, c.prepare);
      EXPECT_EQ(shown.err.find("\rselvmend: scanning ") != std::string::npos, c.columns == 0)
          << c.name;
      EXPECT_EQ(shown.err.find('\x1b'), std::string::npos) << c.name;
      EXPECT_EQ(first_difference(screen_of(shown.err), screen_of(plain.err)), "") << c.name;
#endif
      EXPECT_EQ(shown.status, plain.status) << c.name;
      EXPECT_EQ(plain.err.find('\r'), std::string::npos) << c.name;
      EXPECT_TRUE(shown.out == plain.out) << c.name;
    }
  }
  scan_threads = 1;
}

// The status lines a slow scan of `input` shows on a terminal, in order.
std::vector<std::string> status_lines_of(const BitString &input) {
#ifdef _WIN32
  status_lines_seen.clear();
  scan_of(input, ErrorSink::terminal, slow_scan);
  return status_lines_seen;
#else
  ToolRun shown = scan_of(input, ErrorSink::terminal, slow_scan);
  std::vector<std::string> lines;
  for (size_t at = 0; (at = shown.err.find("\rselvmend: scanning ", at)) != std::string::npos;) {
    size_t end = shown.err.find_first_of("\r\n", at + 1);
    std::string line = shown.err.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    lines.push_back(line.erase(line.find_last_not_of(' ') + 1));
    at = end;
  }
  return lines;
#endif
}

// "1.5 KiB" back to bytes, to the tenth of the unit it shows.
double bytes_of(double figure, const std::string &unit) {
  if (unit == "KiB") return figure * 1024;
  if (unit == "MiB") return figure * 1024 * 1024;
  return unit == "B" ? figure : -1;
}

// The line counts what the scan has read so far, out of the whole input:
// it rises from one delivery to the next and reaches the end, whatever the
// size of each read (here 64 bytes, the clock moving 300 ms at every look).
TEST(Scan, ItsStatusLineShowsTheBytesScannedSoFarOfTheWholeInput) {
  BuiltStream stream = build_stream({40000, 40000, 40000}, 12);
  const double total = static_cast<double>(stream.bits.bytes.size());
  char total_text[32];
  snprintf(total_text, sizeof total_text, "%.1f KiB", total / 1024);
  std::vector<std::string> lines = status_lines_of(stream.bits);
  ASSERT_GE(lines.size(), 2u);
  double first = -1, previous = 0, largest = 0;
  for (const std::string &line : lines) {
    double figure = 0;
    char unit[8] = "", of[16] = "";
    unsigned percent = 0;
    int end = 0;
    ASSERT_EQ(sscanf(line.c_str(), "selvmend: scanning %lf %7s of %15[^(](%u%%)%n", &figure, unit,
                     of, &percent, &end),
              4)
        << line;
    // The rate and the time left follow.
    EXPECT_EQ(line.compare(static_cast<size_t>(end), 2, ", "), 0) << line;
    EXPECT_EQ(std::string(of), std::string(total_text) + " ") << line;
    double done = bytes_of(figure, unit);
    ASSERT_GE(done, 0) << line;
    // The percentage is of the exact count, the figure a rounded one.
    EXPECT_NEAR(percent, 100 * done / total, 1 + 100 * bytes_of(0.05, unit) / total) << line;
    EXPECT_GE(done, previous) << line;
    if (first < 0) first = done;
    previous = done;
    largest = std::max(largest, done);
  }
  EXPECT_GE(largest, 0.9 * total) << lines.back();
  EXPECT_GT(largest, first) << lines.front();
}

// The slow scan, interrupted from outside at its twentieth read, once
// blocks are listed and the status line shows again.
ptrdiff_t interrupted_reads(int file, void *buffer, size_t size) {
  if (reads_done == 20) {
#ifdef _WIN32
    look_at_the_console();
    end_interrupted_process = [](UINT status) { exit(static_cast<int>(status)); };
    on_console_event(CTRL_C_EVENT);
    exit(98);
#else
    raise(SIGTERM);
#endif
  }
  return small_reads(file, buffer, size);
}
void interrupted_slow_scan() {
  slow_scan();
  channel_read = interrupted_reads;
#ifndef _WIN32
  signal(SIGTERM, SIG_DFL);
#endif
  catch_interruptions();
}

// Interrupted while the status line shows, the run leaves the screen as a
// file would show what it said: the line wiped, nothing else touched.
TEST(Scan, WipesItsStatusLineWhenInterrupted) {
  BuiltStream stream = build_stream({3000, 4000, 5000}, 10);
  ToolRun plain = scan_of(stream.bits, ErrorSink::file, interrupted_slow_scan);
#ifdef _WIN32
  const int status = static_cast<int>(STATUS_CONTROL_C_EXIT);
  status_line_seen = false;
  ToolRun shown = scan_of(stream.bits, ErrorSink::terminal, interrupted_slow_scan);
  EXPECT_TRUE(status_line_seen);
#else
  const int status = 128 + SIGTERM;
  ToolRun shown = scan_of(stream.bits, ErrorSink::terminal, interrupted_slow_scan);
  // The last line drawn, then blanks over it.
  const std::string last = "selvmend: scanning 1.3 KiB of 1.5 KiB (83%), 213 B/s, 2 s left";
  EXPECT_TRUE(EndsWith(shown.err, "\r" + last + "\r" + std::string(last.size(), ' ') + "\r"));
#endif
  EXPECT_EQ(plain.status, status);
  EXPECT_EQ(shown.status, status);
#ifndef _WIN32
  EXPECT_EQ(shown.killed_by, SIGTERM);
#endif
  EXPECT_EQ(plain.err, SEARCHING + block_line(1, stream.blocks[0].first, stream.blocks[0].second) +
                           block_line(2, stream.blocks[1].first, stream.blocks[1].second));
  EXPECT_EQ(first_difference(screen_of(shown.err), screen_of(plain.err)), "");
}

}  // namespace
