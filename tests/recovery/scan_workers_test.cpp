// SPDX-License-Identifier: MIT
// The split first pass against the single one: the same listing, messages,
// status and files, whatever the number of threads, at every range edge and
// on every read failure, short read and change of the file during the scan.
#include "recovery/scan_workers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#ifdef _WIN32
#include <io.h>
#else
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#endif

#include "bit_channel.h"
#include "expected_text.h"
#include "platform/platform.h"
#include "progress_line.h"
#include "recovery/block_list.h"
#include "recovery/input_file.h"
#include "recovery/scan.h"
#include "run_context.h"
#include "run_tool.h"
#include "selvmend.h"
#include "stream_builder.h"

namespace {

const int SPLIT_WORKERS[] = {2, 3, 7};

// What the reads do, for both the single pass and the workers, by offset in
// the file: so that both meet the same bytes, whatever order the reads come in.
struct ReadFaults {
  uint64_t fail_from = UINT64_MAX;  // every read from this byte on fails with EIO
  size_t piece = 0;  // no read returns more bytes than this (0: any)
  // Every read asked for a span that holds this byte fails, as a disk fails
  // every read that covers a bad sector.
  uint64_t bad_byte = UINT64_MAX;
  // Before the first read of all, or the read that holds byte resize_at,
  // the input gets resize_to bytes.
  bool resize_first = false;
  uint64_t resize_at = UINT64_MAX;
  uint64_t resize_to = 0;
  // A read at an offset from this byte on blocks until the test lets go,
  // as a read of a failing disk or a dead network share may. The test lets
  // go only after HANG_GUARD, which a run that waits for the read takes.
  uint64_t block_from = UINT64_MAX;
#ifndef _WIN32
  // The first read at an offset, on a worker thread, sends this signal to
  // that very thread.
  int signal_reader = 0;
#endif
  // A disk of this many bytes: a read that reaches past its end fails with
  // crossing_error and returns nothing, as disk and volume drivers do, and
  // one into memory off a 4 KiB boundary fails with EINVAL, as an uncached
  // read of a volume does.
  uint64_t device_end = UINT64_MAX;
  int crossing_error = EIO;
};
ReadFaults faults;
std::mutex faults_lock;
bool resized;

constexpr auto HANG_GUARD = std::chrono::seconds(20);
// Never destroyed: a blocked reader may still wait on it while the child ends.
std::condition_variable &let_go = *new std::condition_variable;

bool given_up;
void block_reader() {
  std::unique_lock<std::mutex> held(faults_lock);
  if (given_up || let_go.wait_for(held, HANG_GUARD, [] { return given_up; })) return;
  // The run waited: every blocked read is let go, and it shows.
  given_up = true;
  let_go.notify_all();
  fprintf(stderr, "(a read was let go only after the run waited for it)\n");
}

#ifndef _WIN32
// Whether the thread that read first at an offset had every caught signal blocked.
std::atomic<bool> signalled;
std::atomic<bool> reader_open_to_signals;

void signal_this_reader(int signal) {
  if (signalled.exchange(true)) return;
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (int caught : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    if (sigismember(&mask, caught) != 1) reader_open_to_signals = true;
  pthread_kill(pthread_self(), signal);
}
#endif

size_t faulty_size(uint64_t offset, size_t size, const void *buffer, int *error) {
  *error = 0;
  if (faults.device_end != UINT64_MAX) {
    if (reinterpret_cast<uintptr_t>(buffer) % 4096 != 0) {
      *error = EINVAL;
      return 0;
    }
    if (offset > faults.device_end || faults.device_end - offset < size) {
      *error = faults.crossing_error;
      return 0;
    }
  }
  if (offset >= faults.fail_from ||
      (offset <= faults.bad_byte && faults.bad_byte - offset < size)) {
    *error = EIO;
    return 0;
  }
  if (faults.fail_from - offset < size) size = static_cast<size_t>(faults.fail_from - offset);
  if (faults.piece != 0 && size > faults.piece) size = faults.piece;
  std::lock_guard<std::mutex> held(faults_lock);
  if (!resized &&
      (faults.resize_first || (offset <= faults.resize_at && faults.resize_at - offset < size))) {
    resized = true;
    std::error_code ignored;
    std::filesystem::resize_file(system_path(input_path), faults.resize_to, ignored);
  }
  return size;
}

ptrdiff_t faulty_read(int file, void *buffer, size_t size) {
#ifdef _WIN32
  int64_t offset = _lseeki64(file, 0, SEEK_CUR);
#else
  int64_t offset = lseek(file, 0, SEEK_CUR);
#endif
  int error;
  size = faulty_size(static_cast<uint64_t>(offset), size, buffer, &error);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return read_file(file, buffer, size);
}

ptrdiff_t faulty_read_at(int file, void *buffer, size_t size, uint64_t offset) {
#ifndef _WIN32
  if (faults.signal_reader != 0) signal_this_reader(faults.signal_reader);
#endif
  if (offset >= faults.block_from) block_reader();
  int error;
  size = faulty_size(offset, size, buffer, &error);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return read_file_at(file, buffer, size, offset);
}

enum class StartFailure { none, system_error, bad_alloc };

struct ScanSetup {
  ReadFaults faults;
  uint64_t unit = 8;  // where ranges may start
  int allocations = -1;  // memory requests that succeed before every later one fails
  // The thread of this worker fails to start, as the standard library says so.
  int failing_start = -1;
  StartFailure start_failure = StartFailure::none;
  bool as_disk = false;  // the input is taken for a disk of its size
};

bool identify_as_disk(int file, FileIdentity *identity) {
  if (!identify_open_file(file, identity)) return false;
  identity->kind = FileKind::block_device;
  return true;
}

int allocations_left;
void *counted_allocate(size_t size) {
  if (allocations_left == 0) return nullptr;
  allocations_left--;
  return malloc(size);
}

int failing_start;
StartFailure start_failure;
void failing_thread_start(int index) {
  if (index != failing_start) return;
  if (start_failure == StartFailure::bad_alloc) throw std::bad_alloc();
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

void arm(const ScanSetup &setup) {
  split_scan_threshold = 1;
  split_scan_unit = setup.unit;
  allocations_left = setup.allocations;
  if (setup.allocations >= 0) channel_allocate = counted_allocate;
  failing_start = setup.failing_start;
  start_failure = setup.start_failure;
  scan_thread_starting = setup.failing_start >= 0 ? failing_thread_start : nullptr;
  faults = setup.faults;
  resized = false;
  if (setup.as_disk) identify_input = identify_as_disk;
  channel_read = faulty_read;
  channel_read_at = faulty_read_at;
}

void print_blocks() {
  for (int i = 0; i < block_count; i++)
    printf("%" PRIu64 " %" PRIu64 "\n", block_first[i], block_last[i]);
}

// The scan alone with `workers` threads; the block list on standard output.
ToolRun scan_run(const BitString &input, int workers, const ScanSetup &setup = {}) {
  TempDir dir;
  write_file(dir / "in.slv", input.bytes);
  ScanThreads threads(workers);
  return run_in_child([&] {
    if (!enter_directory(dir.path)) return 99;
    snprintf(program_name, NAME_BUFFER_SIZE, "selvmend");
    snprintf(input_path, NAME_BUFFER_SIZE, "in.slv");
    arm(setup);
    scan();
    print_blocks();
    return 0;
  });
}

struct WholeRun {
  ToolRun run;
  std::map<std::string, std::vector<uint8_t>> files;
};

// The whole run: both passes, the files they leave.
WholeRun whole_run(const BitString &input, int workers, const ScanSetup &setup) {
  TempDir dir;
  write_file(dir / "in.slv", input.bytes);
  ScanThreads threads(workers);
  WholeRun result;
  result.run = run_in_child([&] {
    if (!enter_directory(dir.path)) return 99;
    arm(setup);
    char program[] = "selvmend", name[] = "in.slv";
    char *argv[] = {program, name, nullptr};
    int status = run_selvmend(2, argv);
#ifndef _WIN32
    if (reader_open_to_signals) return 77;
#endif
    return status;
  });
  result.files = files_in(dir.path);
  return result;
}

// Where the split puts the ranges of an input of `size` bytes.
std::vector<uint64_t> range_starts(uint64_t size, int workers, uint64_t unit) {
  std::vector<uint64_t> starts;
  for (int i = 1; i < workers; i++) starts.push_back(size / workers * i / unit * unit);
  return starts;
}

BitString noise(uint64_t bits, std::mt19937_64 &random) {
  BitString s;
  append_random_bits(s, bits, random);
  return s;
}

// `size` bytes of noise with a marker whose first bit lies `delta` bits from
// each range start, and a block marker at the start of the file.
BitString markers_across_edges(uint64_t size, const std::vector<uint64_t> &starts, int delta,
                               uint64_t seed) {
  std::mt19937_64 random(seed);
  BitString s;
  append_header(s);
  append_block_marker(s);
  int kind = 0;
  for (uint64_t start : starts) {
    uint64_t at = 8 * start + static_cast<uint64_t>(delta);
    append(s, noise(at - s.size, random));
    append_bits(s, kind++ % 2 ? TEST_END_MARKER : TEST_BLOCK_MARKER, 48);
  }
  append(s, noise(8 * size - s.size, random));
  return s;
}

TEST(SplitScan, ChoosesOneThreadPerProcessorUpToFourAndOnePer32MiB) {
  const uint64_t mib = uint64_t{1} << 20;
  struct Case {
    uint64_t size;
    int processors;
    const char *setting;
    int workers;
  };
  const Case cases[] = {
      {split_scan_threshold - 1, 15, "4", 1},  // below the threshold: the single pass
      {split_scan_threshold - 1, 15, nullptr, 1},
      {63 * mib, 15, nullptr, 1},
      {64 * mib, 15, nullptr, 2},
      {128 * mib, 15, nullptr, 4},
      {96 * mib, 15, nullptr, 3},
      {255 * mib, 15, nullptr, 4},
      {1024 * mib, 15, nullptr, 4},
      {1024 * mib, 3, nullptr, 3},
      {1024 * mib, 1, nullptr, 1},
      {1024 * mib, 15, "1", 1},
      {1024 * mib, 15, "8", 8},
      {1024 * mib, 15, "12", 12},
      {1024 * mib, 15, "0", 4},  // not a number of threads: the machine's choice
      {1024 * mib, 15, "", 4},
      {1024 * mib, 15, "-3", 4},
      {1024 * mib, 15, "4x", 4},
      {1024 * mib, 15, "64", 64},
      {1024 * mib, 15, "65", 4},  // past 64: the machine's choice
      {1024 * mib, 15, "1000", 4},
      {1024 * mib, 15, "99999999999999999999", 4},
      {70 * mib, 15, "1000", 2},
      {split_scan_threshold, 15, "64", 32},  // at least a MiB a range
  };
  for (const Case &c : cases)
    EXPECT_EQ(split_worker_count(c.size, c.processors, c.setting), c.workers)
        << c.size << " bytes, " << c.processors << " processors, "
        << (c.setting ? c.setting : "(unset)");
}

// Whether a scan read at offsets, as only the split scan does.
std::atomic<int> reads_at_offsets;
ptrdiff_t counted_read_at(int file, void *buffer, size_t size, uint64_t offset) {
  reads_at_offsets++;
  return read_file_at(file, buffer, size, offset);
}

// The comparisons below would pass as well if nothing were ever split.
TEST(SplitScan, SplitsWhenAskedAndTheFileIsLargeEnough) {
  BuiltStream stream = build_stream({3000, 4000}, 16);
  struct Case {
    int workers;
    uint64_t threshold;
    bool split;
  };
  const Case cases[] = {
      {3, 1, true},
      {2, stream.bits.bytes.size(), true},
      {3, stream.bits.bytes.size() + 1, false},
      {1, 1, false},
  };
  for (const Case &c : cases) {
    TempDir dir;
    write_file(dir / "in.slv", stream.bits.bytes);
    ScanThreads threads(c.workers);
    ToolRun run = run_in_child([&] {
      if (!enter_directory(dir.path)) return 99;
      snprintf(program_name, NAME_BUFFER_SIZE, "selvmend");
      snprintf(input_path, NAME_BUFFER_SIZE, "in.slv");
      arm(ScanSetup{});
      split_scan_threshold = c.threshold;
      reads_at_offsets = 0;
      channel_read_at = counted_read_at;
      scan();
      return reads_at_offsets > 0 ? 10 : 20;
    });
    EXPECT_EQ(run.status, c.split ? 10 : 20) << c.workers << " threads, from " << c.threshold;
  }
}

// A marker that straddles a range start, or begins in the last bits of a
// range, is found once, by the range that holds its first bit.
TEST(SplitScan, FindsMarkersAcrossEveryRangeStartAtEveryBitOffset) {
  for (int workers : SPLIT_WORKERS) {
    const uint64_t size = 64 * static_cast<uint64_t>(workers);
    std::vector<uint64_t> starts = range_starts(size, workers, 8);
    for (int delta = -47; delta <= 47; delta++) {
      BitString input = markers_across_edges(size, starts, delta, 100 + delta);
      ToolRun single = scan_run(input, 1), split = scan_run(input, workers);
      std::string where = std::to_string(workers) + " workers, " + std::to_string(delta) + " bits";
      ASSERT_EQ(split.err, single.err) << where;
      ASSERT_EQ(split.out, single.out) << where;
      ASSERT_EQ(split.status, single.status) << where;
      // Every planted marker closes a block: the listing is not empty by
      // accident (unless a small block limit ends it first).
      if (starts.size() + 1 <= SV_MAX_HANDLED_BLOCKS) {
        ASSERT_EQ(std::count(single.out.begin(), single.out.end(), '\n'),
                  static_cast<long>(starts.size()))
            << where;
      }
    }
  }
}

// More markers at the start of a range than the merge takes at a time, while
// it waits for that range's first bytes to tell whether the marker that
// ends the range before is whole.
TEST(SplitScan, TakesAFullRangeOfMarkersAfterOneAtTheEndOfTheRangeBefore) {
  const uint64_t half = 32 * 1024;
  std::mt19937_64 random(17);
  BitString input = noise(8 * (half - 3), random);
  append_block_marker(input);
  while (input.size < 8 * (2 * half - 64)) append_end_marker(input);
  append(input, noise(8 * 2 * half - input.size, random));
  ToolRun single = scan_run(input, 1), split = scan_run(input, 2);
  EXPECT_EQ(split.err, single.err);
  EXPECT_EQ(split.out, single.out);
  EXPECT_EQ(split.status, single.status);
}

// The tool's own range step, a MiB, with reads cut short.
TEST(SplitScan, FindsMarkersAcrossMiBRangeStarts) {
  const uint64_t mib = uint64_t{1} << 20, size = 3 * mib;
  std::vector<uint64_t> starts = range_starts(size, 3, mib);
  ASSERT_EQ(starts, (std::vector<uint64_t>{mib, 2 * mib}));
  for (int delta : {-47, -9, -1, 0, 5, 47}) {
    BitString input = markers_across_edges(size, starts, delta, 7);
    ScanSetup setup;
    setup.unit = mib;
    setup.faults.piece = 100000;
    ToolRun single = scan_run(input, 1, setup), split = scan_run(input, 3, setup);
    EXPECT_EQ(split.err, single.err) << delta;
    EXPECT_EQ(split.out, single.out) << delta;
    EXPECT_EQ(std::count(single.out.begin(), single.out.end(), '\n'), 2) << delta;
  }
}

// A read that fails, and reads cut short, anywhere: the markers before the
// failure are listed, as the single pass lists them, then the report.
TEST(SplitScan, ReportsAFailedReadWhereTheSinglePassDoes) {
  const int workers = 3;
  // Five markers: the small block limit that CI builds comes after the failure.
  BuiltStream stream = build_stream({3000, 9000, 15000, 20000}, 12);
  BitString input = stream.bits;
  std::mt19937_64 random(12);
  append(input, noise(8 * 1024, random));
  const uint64_t size = input.bytes.size();
  std::vector<uint64_t> starts = range_starts(size, workers, 64);
  // Every block end near the second range's start, in bytes.
  std::vector<uint64_t> fail_points;
  for (int64_t d : {-9, -8, -7, -6, -1, 0, 1, 6, 7, 8, 100})
    fail_points.push_back(starts[0] + static_cast<uint64_t>(d));
  for (const auto &block : stream.blocks) {
    uint64_t marker_end = (block.second + 49) / 8;
    for (int64_t d : {-1, 0, 1, 2}) fail_points.push_back(marker_end + static_cast<uint64_t>(d));
  }
  for (size_t piece : {size_t{0}, size_t{64}, size_t{1}}) {
    for (uint64_t fail_from : fail_points) {
      ScanSetup setup;
      setup.unit = 64;
      setup.faults.fail_from = fail_from;
      setup.faults.piece = piece;
      std::string where =
          "failing from byte " + std::to_string(fail_from) + ", reads of " + std::to_string(piece);
      WholeRun single = whole_run(input, 1, setup), split = whole_run(input, workers, setup);
      ASSERT_TRUE(EndsWith(single.run.err,
                           "selvmend: I/O error reading `in.slv', possible "
                           "reason follows.\nselvmend: " +
                               std::string(strerror(EIO)) +
                               "\nselvmend: warning: output file(s) may be "
                               "incomplete.\n"))
          << where;
      ASSERT_EQ(split.run.err, single.run.err) << where;
      ASSERT_EQ(split.run.status, 1) << where;
      ASSERT_EQ(split.files.size(), 1u) << where;
    }
  }
}

// A marker in the last bytes of a range is whole only with the next range's
// first bytes. A bad sector past the few bytes read beyond the range fails
// the next range's first read, and the single pass's read of the same
// bytes: the marker is not listed before the report.
TEST(SplitScan, DropsARangesLastMarkersWhenTheNextRangeCannotBeRead) {
  const int workers = 3;
  const uint64_t unit = CHANNEL_BUFFER_SIZE, size = workers * unit;
  std::vector<uint64_t> starts = range_starts(size, workers, unit);
  for (int delta : {-47, -40, -33, -20, -9, -1, 0}) {
    BitString input = markers_across_edges(size, starts, delta, 200 + delta);
    for (uint64_t bad : {starts[0] + 3, starts[0] + 5000, starts[1] + 9000}) {
      ScanSetup setup;
      setup.unit = unit;
      setup.faults.bad_byte = bad;
      ToolRun single = scan_run(input, 1, setup), split = scan_run(input, workers, setup);
      std::string where = std::to_string(delta) + " bits, bad byte " + std::to_string(bad);
      ASSERT_EQ(split.err, single.err) << where;
      ASSERT_EQ(split.status, 1) << where;
    }
  }
}

// The file shrinks below a range's start before the scan reads it, or while
// the first range is read, or grows: the scan ends where the data it read
// ended, and the second pass finds the change.
TEST(SplitScan, EndsWhereTheDataEndedWhenTheFileChangesUnderIt) {
  const uint64_t size = 7 * 1024;
  BuiltStream stream = build_stream({2000, 6000, 12000, 20000}, 13);
  BitString input = stream.bits;
  std::mt19937_64 random(3);
  append(input, noise(8 * size - input.size, random));
  struct Case {
    const char *what;
    bool first_read;  // before the first read, or the read that holds resize_at
    int64_t resize_at, resize_to;  // from the start of the second range, the last, or the end
    enum { second_range, last_range, end } from;
  };
  const Case cases[] = {
      {"shrinks below the second range before the first read", true, 0, -100, Case::second_range},
      {"shrinks below the last range before the first read", true, 0, -3, Case::last_range},
      {"shrinks below what was read while the first range is read", false, -50, -300,
       Case::second_range},
      {"shrinks to a range start", true, 0, 0, Case::last_range},
      {"shrinks to just past a range start", true, 0, 3, Case::last_range},
      {"grows before the first read", true, 0, 5000, Case::end},
  };
  for (const Case &c : cases) {
    for (int workers : SPLIT_WORKERS) {
      std::vector<uint64_t> starts = range_starts(size, workers, 64);
      uint64_t base = c.from == Case::second_range ? starts.front()
                      : c.from == Case::last_range ? starts.back()
                                                   : size;
      for (size_t piece : {size_t{0}, size_t{64}}) {
        ScanSetup setup;
        setup.unit = 64;
        setup.faults.resize_first = c.first_read;
        setup.faults.resize_at = base + static_cast<uint64_t>(c.resize_at);
        setup.faults.resize_to = base + static_cast<uint64_t>(c.resize_to);
        setup.faults.piece = piece;
        std::string where = std::string(c.what) + ", " + std::to_string(workers) +
                            " workers, reads of " + std::to_string(piece);
        WholeRun single = whole_run(input, 1, setup), split = whole_run(input, workers, setup);
        ASSERT_TRUE(EndsWith(single.run.err,
                             "`in.slv' changed after it was scanned; no block was written.\n"))
            << where;
        ASSERT_EQ(split.run.err, single.run.err) << where;
        ASSERT_EQ(split.run.status, single.run.status) << where;
      }
    }
  }
}

// All the markers in the last range: the limit ends the run at the same
// marker, after the same listing.
TEST(SplitScan, StopsAtTheBlockLimitInTheLastRange) {
  const int limit = SV_MAX_HANDLED_BLOCKS;
  std::mt19937_64 random(14);
  BitString many;
  for (int i = 0; i <= limit; i++) {
    append_block_marker(many);
    append_random_bits(many, 131 + random() % 50, random);
  }
  pad_to_byte(many);
  for (int workers : SPLIT_WORKERS) {
    BitString input;
    // Zeros hold no marker: every range but the last is empty of them.
    input.bytes.assign(many.bytes.size() * static_cast<size_t>(workers), 0);
    input.size = 8 * input.bytes.size();
    append(input, many);
    ToolRun single = scan_run(input, 1), split = scan_run(input, workers);
    ASSERT_TRUE(EndsWith(single.err, block_limit_lines("in.slv", limit))) << workers;
    EXPECT_EQ(split.err, single.err) << workers;
    EXPECT_EQ(split.status, 1) << workers;
  }
}

// The threads of this process (some sanitizers keep one of their own), or
// -1 where the system's list cannot be read, as on Windows.
long threads_now() {
#ifdef __linux__
  std::error_code error;
  auto tasks = std::filesystem::directory_iterator("/proc/self/task", error);
  if (!error) return static_cast<long>(std::distance(begin(tasks), end(tasks)));
#endif
  return -1;
}

// Whether the process is back to `count` threads. A joined thread may
// linger a moment in the system's list, so the answer waits for it, within
// the hang guard.
bool threads_back_to(long count) {
#ifdef SELVMEND_TESTS_UNDER_EMULATOR
  // Under a user-mode emulator the process's threads include the
  // emulator's own, which it starts when it likes: the count tells nothing.
  (void)count;
  return true;
#else
  auto deadline = std::chrono::steady_clock::now() + HANG_GUARD;
  for (;;) {
    long now = threads_now();
    if (now == count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
#endif
}

// Without memory for every worker, or when any thread cannot start, the
// single pass does the work; the threads started so far are stopped and
// joined, so that the next scan splits again and the process ends. The
// first memory request is the channel's, the next ones the workers'.
TEST(SplitScan, FallsBackToTheSinglePassWhenAWorkerCannotBeHad) {
  BuiltStream stream = build_stream({3000, 4000, 5000}, 15);
  const int workers = 3;
  ToolRun single = scan_run(stream.bits, 1);
  std::vector<ScanSetup> setups;
  for (int allocations : {1, 2, 3}) {
    ScanSetup setup;
    setup.allocations = allocations;
    setups.push_back(setup);
  }
  for (StartFailure failure : {StartFailure::system_error, StartFailure::bad_alloc}) {
    for (int index = 0; index < workers; index++) {
      ScanSetup setup;
      setup.failing_start = index;
      setup.start_failure = failure;
      setups.push_back(setup);
    }
  }
  for (const ScanSetup &setup : setups) {
    TempDir dir;
    write_file(dir / "in.slv", stream.bits.bytes);
    ScanThreads threads(workers);
    ToolRun run = run_in_child([&] {
      if (!enter_directory(dir.path)) return 99;
      snprintf(program_name, NAME_BUFFER_SIZE, "selvmend");
      snprintf(input_path, NAME_BUFFER_SIZE, "in.slv");
      void *(*allocate)(size_t) = channel_allocate;
      // A sanitizer may start a thread of its own with the first other one.
      std::thread([] {}).join();
      long threads = threads_now();
      arm(setup);
      reads_at_offsets = 0;
      channel_read_at = counted_read_at;
      scan();
      print_blocks();
      if (reads_at_offsets != 0) return 10;
      if (!threads_back_to(threads)) return 30;
      // Every worker can be had now.
      channel_allocate = allocate;
      scan_thread_starting = nullptr;
      scan();
      print_blocks();
      return reads_at_offsets != 0 ? 0 : 20;
    });
    std::string where = "allocations " + std::to_string(setup.allocations) + ", thread " +
                        std::to_string(setup.failing_start) + " fails with " +
                        std::to_string(static_cast<int>(setup.start_failure));
    EXPECT_EQ(run.status, 0) << where;
    EXPECT_EQ(run.err, single.err + single.err) << where;
    EXPECT_EQ(run.out, single.out + single.out) << where;
  }
}

#ifndef _WIN32
// A read that never returns, in a range the single pass would not have
// reached yet: the report of a failed read, or of the block limit, comes
// out as the single pass gives it, and the run ends without waiting. (On
// Windows the test's children are threads of its own process, which the
// blocked read would outlive.)
TEST(SplitScan, ReportsWithoutWaitingForAReadThatNeverReturns) {
  const int workers = 3;
  const int limit = SV_MAX_HANDLED_BLOCKS;
  std::mt19937_64 random(31);
  BitString failing = build_stream({3000, 4000}, 31).bits;
  append(failing, noise(8 * 64 * 1024, random));
  BitString many;
  for (int i = 0; i <= limit; i++) {
    append_block_marker(many);
    append_random_bits(many, 131 + random() % 50, random);
  }
  append(many, noise(8 * 64 * 1024, random));
  pad_to_byte(many);
  struct Case {
    const char *what;
    BitString input;
    uint64_t bad_byte;
  };
  const Case cases[] = {
      {"a failed read in the first range", failing, failing.bytes.size() / 2},
      {"the block limit in the first range", many, UINT64_MAX},
  };
  for (const Case &c : cases) {
    // Every range after the first reaches a read that blocks, and so does
    // the first range's look past its end.
    uint64_t size = 3 * c.input.bytes.size();
    BitString input = c.input;
    input.bytes.resize(size, 0);
    input.size = 8 * size;
    ScanSetup setup;
    setup.faults.bad_byte = c.bad_byte;
    ToolRun single = scan_run(input, 1, setup);
    setup.faults.block_from = range_starts(size, workers, 8).front();
    ToolRun split = scan_run(input, workers, setup);
    ASSERT_EQ(single.status, 1) << c.what;
    // The listing of the limit's case is too long for a diff: its end shows.
    auto end_of = [](const std::string &text) {
      return text.substr(text.size() < 400 ? 0 : text.size() - 400);
    };
    EXPECT_TRUE(split.err == single.err) << c.what << ", ending\n"
                                         << end_of(split.err) << "\nnot\n"
                                         << end_of(single.err);
    EXPECT_EQ(split.status, 1) << c.what;
  }
}
#endif

// Where a thread waiting for the others to start looks and finds it must
// wait, it lingers, holding the lock; the start after it fails meanwhile.
// A stop told without the lock would come between the look and the wait,
// and the join after it would never return.
std::atomic<bool> worker_looked;
void lingering_look() {
  worker_looked = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
void failing_start_after_a_look(int index) {
  if (index == 0) return;
  while (!worker_looked) std::this_thread::yield();
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// Ends the child with status 40 should it still run after the hang guard.
// (On Windows the child is a thread of the test, which this would end.)
void end_child_if_it_hangs() {
#ifndef _WIN32
  std::thread([] {
    std::this_thread::sleep_for(HANG_GUARD);
    fprintf(stderr, "(the child hung)\n");
    _exit(40);
  }).detach();
#endif
}

TEST(SplitScan, StopsAWorkerBetweenItsLookAndItsWait) {
  BuiltStream stream = build_stream({3000, 4000}, 16);
  ToolRun single = scan_run(stream.bits, 1);
  for (int round = 0; round < 5; round++) {
    TempDir dir;
    write_file(dir / "in.slv", stream.bits.bytes);
    ScanThreads threads(2);
    ToolRun run = run_in_child([&] {
      if (!enter_directory(dir.path)) return 99;
      snprintf(program_name, NAME_BUFFER_SIZE, "selvmend");
      snprintf(input_path, NAME_BUFFER_SIZE, "in.slv");
      arm(ScanSetup{});
      end_child_if_it_hangs();
      worker_looked = false;
      scan_worker_waiting = lingering_look;
      scan_thread_starting = failing_start_after_a_look;
      scan();
      print_blocks();
      return 0;
    });
    ASSERT_EQ(run.status, 0) << round;
    ASSERT_EQ(run.out, single.out) << round;
  }
}

// A marker whose first byte is 8 bytes before a range start is whole with
// the bytes of its own range; one 7 bytes before or later needs the next
// range's first bytes. With a bad sector at any of the next range's first
// bytes, or just past the look beyond the range, failing every read that
// covers it or only those from it on, the listing is the single pass's.
TEST(SplitScan, ListsTheMarkersJustBeforeARangeStartAsTheSinglePassDoes) {
  const int workers = 3;
  const uint64_t unit = CHANNEL_BUFFER_SIZE, size = workers * unit;
  std::vector<uint64_t> starts = range_starts(size, workers, unit);
  std::vector<uint64_t> bad_bytes;
  for (uint64_t k = 0; k <= 8; k++) bad_bytes.push_back(starts[0] + k);
  for (uint64_t k : {uint64_t{4095}, uint64_t{4096}, uint64_t{4103}, uint64_t{4104}})
    bad_bytes.push_back(starts[0] + k);
  for (int before : {9, 8, 7, 6, 1}) {
    BitString input = markers_across_edges(size, starts, -8 * before, 300 + before);
    for (uint64_t bad : bad_bytes) {
      for (bool whole_reads_fail : {true, false}) {
        ScanSetup setup;
        setup.unit = unit;
        (whole_reads_fail ? setup.faults.bad_byte : setup.faults.fail_from) = bad;
        ToolRun single = scan_run(input, 1, setup), split = scan_run(input, workers, setup);
        std::string where = "a marker " + std::to_string(before) + " bytes before, bad byte " +
                            std::to_string(bad - starts[0]) + " past the start, " +
                            (whole_reads_fail ? "reads over it fail" : "reads from it fail");
        ASSERT_EQ(split.err, single.err) << where;
        ASSERT_EQ(split.status, 1) << where;
      }
    }
  }
}

#ifndef _WIN32
// A caught signal sent to a scan thread itself is never taken there: the
// threads keep those signals blocked, so that the handler runs on the
// thread that draws the status line and changes what the handler wipes.
// Sent to a thread that blocks it, the signal stays with that thread and
// goes with it; the run goes on.
TEST(SplitScan, ScanThreadsLeaveTheCaughtSignalsToTheMainThread) {
  BuiltStream stream = build_stream({3000, 4000, 5000}, 17);
  WholeRun single = whole_run(stream.bits, 1, ScanSetup{});
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    ScanSetup setup;
    setup.faults.signal_reader = signal;
    signalled = false;
    reader_open_to_signals = false;
    WholeRun split = whole_run(stream.bits, 3, setup);
    EXPECT_EQ(split.run.status, 0) << signal;
    EXPECT_EQ(split.run.err, single.run.err) << signal;
    EXPECT_TRUE(split.files == single.files) << signal;
  }
}

// The status line on the split path counts every range's bytes read, once,
// against the whole input: once all of them are read, it shows them all.
int64_t clock_ms;
bool clock_a_second_on(int64_t *now) {
  clock_ms += 1000;
  *now = clock_ms;
  return true;
}

TEST(SplitScan, TheStatusLineCountsTheBytesOfEveryRange) {
  BuiltStream stream = build_stream({3000, 4000, 5000}, 18);
  BitString input = stream.bits;
  std::mt19937_64 random(18);
  append(input, noise(8 * 64 * 1024, random));
  TempDir dir;
  write_file(dir / "in.slv", input.bytes);
  ScanThreads threads(3);
  ToolRun run = run_in_child(ErrorSink::terminal, [&] {
    if (!enter_directory(dir.path)) return 99;
    snprintf(program_name, NAME_BUFFER_SIZE, "selvmend");
    snprintf(input_path, NAME_BUFFER_SIZE, "in.slv");
    arm(ScanSetup{});
    reads_at_offsets = 0;
    channel_read_at = counted_read_at;
    progress_clock = clock_a_second_on;
    scan();
    return reads_at_offsets > 0 ? 0 : 20;
  });
  EXPECT_EQ(run.status, 0);
  std::string whole = "scanning 65.5 KiB of 65.5 KiB (100%)";
  EXPECT_NE(run.err.find(whole), std::string::npos) << run.err;
}

#ifdef __linux__
// The automatic count follows the affinity mask, as taskset sets it.
TEST(SplitScan, CountsTheProcessorsOfTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor: every count is 1";
  int first = 0;
  while (!CPU_ISSET(first, &all)) first++;
  ToolRun run = run_in_child([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return 99;
    return usable_processors();
  });
  EXPECT_EQ(run.status, 1);
}
#endif
#endif

// The tool itself on a file above the threshold, split as SELVMEND_THREADS
// says or as the machine gives, with streams across the MiB range starts.
TEST(SplitScan, TheToolListsAndWritesTheSameWhateverTheThreads) {
  const uint64_t mib = uint64_t{1} << 20, size = 40 * mib;
  std::vector<uint8_t> bytes(size, 0);
  uint64_t seed = 20;
  // Four markers, within the small block limit CI builds with.
  for (uint64_t start : range_starts(size, 3, mib)) {
    BuiltStream stream = build_stream({7000}, seed++);
    std::copy(stream.bits.bytes.begin(), stream.bits.bytes.end(),
              bytes.begin() + static_cast<long>(start - 600));
  }
  ToolRun expected;
  std::map<std::string, std::vector<uint8_t>> expected_files;
  for (int workers : {1, 3, 0}) {
    TempDir dir;
    write_file(dir / "in.slv", bytes);
    if (workers > 0) set_environment("SELVMEND_THREADS", std::to_string(workers).c_str());
    ToolRun run = run_tool({"in.slv"}, dir.path);
    set_environment("SELVMEND_THREADS", nullptr);
    auto files = files_in(dir.path);
    std::string where = workers > 0 ? std::to_string(workers) + " threads" : "threads unset";
    if (workers == 1) {
      expected = run;
      expected_files = files;
      ASSERT_EQ(files.size(), 1u + 3u) << where;  // two blocks, and the zeros between them
    }
    EXPECT_EQ(run.status, 0) << where;
    EXPECT_EQ(run.err, expected.err) << where;
    EXPECT_TRUE(files == expected_files) << where;
  }
}

// A disk's length is a whole number of sectors, rarely of reads: every pass
// stops its reads at the last sector, which a driver would refuse to cross,
// and reads into sector-aligned memory.
TEST(DiskReads, EveryPassReadsToTheLastSectorAndNeverPastIt) {
  const uint64_t read = CHANNEL_BUFFER_SIZE;
  BuiltStream stream = build_stream({3000, 9000, 5000}, 31);
  const uint64_t sector = 512;
  for (uint64_t size : {4 * read, 4 * read + 3 * sector, 3 * read + 40 * sector, 100 * sector}) {
    // The blocks end in the disk's last sector, so that the extraction
    // too reads to the end.
    BitString input;
    input.bytes.assign(size - stream.bits.bytes.size(), 0);
    input.bytes.insert(input.bytes.end(), stream.bits.bytes.begin(), stream.bits.bytes.end());
    input.size = 8 * size;
    WholeRun expected = whole_run(input, 1, {});
    ASSERT_EQ(expected.run.status, 0) << expected.run.err;
    ASSERT_EQ(expected.files.size(), 1u + 3u);
    for (int error : {EIO, EINVAL}) {
      for (int workers : {1, 3}) {
        ScanSetup setup;
        setup.unit = 4096;
        setup.as_disk = true;
        setup.faults.device_end = size;
        setup.faults.crossing_error = error;
        WholeRun disk = whole_run(input, workers, setup);
        std::string where = std::to_string(size) + " bytes, " + std::to_string(workers) +
                            " threads, " + strerror(error);
        EXPECT_EQ(disk.run.status, 0) << where << "\n" << disk.run.err;
        EXPECT_EQ(disk.run.err, expected.run.err) << where;
        EXPECT_TRUE(disk.files == expected.files) << where;
      }
    }
  }
}

}  // namespace
