// SPDX-License-Identifier: MIT
// The second pass in a child process: the files it writes and the ways it fails.
#include "recovery/extract.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#ifdef _WIN32
#include "platform/windows/windows_system.h"
#else
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "bit_channel.h"
#include "expected_text.h"
#include "platform/platform.h"
#include "recovery/block_list.h"
#include "recovery/output_file.h"
#include "recovery/scan.h"
#include "run_context.h"
#include "run_tool.h"
#include "stream_builder.h"

namespace {

namespace fs = std::filesystem;

// Both passes over dir/in.slv, with `between` run after the scan, `before`
// ahead of it and `after` once the extraction has returned.
ToolRun both_passes(const TempDir &dir, const std::function<void()> &between = {},
                    const std::function<void()> &before = {},
                    const std::function<void()> &after = {}) {
  return run_in_child([&] {
    if (!enter_directory(dir.path)) return 99;
    if (before) before();
    snprintf(program_name, NAME_BUFFER_SIZE, "selvmend");
    snprintf(input_path, NAME_BUFFER_SIZE, "in.slv");
    scan();
    fflush(stderr);
    if (between) between();
    extract();
    if (after) after();
    return 0;
  });
}

std::vector<uint8_t> expected_file(const BuiltStream &stream, size_t block) {
  auto [first, last] = stream.blocks[block];
  return one_block_stream(slice(stream.bits, first, last - first + 1));
}

// What the listing and the extraction print for a stream read in full.
std::string messages_for(const BuiltStream &stream) {
  return whole_run_messages(stream.blocks, "in.slv");
}

TEST(Extract, WritesEachBlockAsAOneBlockStream) {
  TempDir dir;
  BuiltStream stream = build_stream({131, 136, 5000, 777}, 21);
  write_file(dir / "in.slv", stream.bits.bytes);
  ToolRun run = both_passes(dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, messages_for(stream));
  auto files = files_in(dir.path);
  EXPECT_EQ(files.size(), 5u);
  for (size_t i = 0; i < 4; i++)
    EXPECT_EQ(files["rec000" + std::to_string(i + 1) + "in.slv"], expected_file(stream, i)) << i;
  // 131 bits end 5 bits into a byte; 136 end on a byte boundary: no extra byte.
  EXPECT_EQ(files["rec0001in.slv"].size(), 37u);
  EXPECT_EQ(files["rec0002in.slv"].size(), 37u);
}

TEST(Extract, TakesTheCheckValueFromTheBlockWhatEverTheHeaderSays) {
  TempDir dir;
  BitString s;
  append_header(s, '1');
  append_block_marker(s);
  append_bits(s, 0x12345678, 32);
  std::mt19937_64 random(3);
  append_random_bits(s, 333, random);
  append_end_marker(s);
  append_bits(s, 0xCAFEF00D, 32);  // a stream check value that does not match
  pad_to_byte(s);
  write_file(dir / "in.slv", s.bytes);
  ASSERT_EQ(both_passes(dir).status, 0);
  std::vector<uint8_t> file = read_file(dir / "rec0001in.slv");
  BitString out{file, file.size() * 8};
  EXPECT_EQ(bits_at(out, 0, 32), 0x53566839u);  // SVh9
  EXPECT_EQ(bits_at(out, 80, 32), 0x12345678u);
  EXPECT_EQ(bits_at(out, 80 + 365 + 48, 32), 0x12345678u);
}

// Each block's stream check value is made of its own first bits alone, even
// for a block shorter than a check value, which only a list made by hand
// can hold: nothing of the block before carries over.
TEST(Extract, TakesEachBlocksCheckValueFromItsOwnBitsAlone) {
  TempDir dir;
  BuiltStream stream = build_stream({300, 300}, 8);
  write_file(dir / "in.slv", stream.bits.bytes);
  constexpr unsigned SHORT_BITS = 20;
  ASSERT_EQ(both_passes(dir, [] { block_last[1] = block_first[1] + SHORT_BITS - 1; }).status, 0);
  std::vector<uint8_t> file = read_file(dir / "rec0002in.slv");
  BitString out{file, file.size() * 8};
  uint64_t own = bits_at(stream.bits, stream.blocks[1].first, SHORT_BITS);
  EXPECT_EQ(bits_at(out, 80, SHORT_BITS), own);
  EXPECT_EQ(bits_at(out, 80 + SHORT_BITS + 48, 32), own);
}

TEST(Extract, OverwritesAnOlderRecoveredFile) {
  TempDir dir;
  BuiltStream stream = build_stream({300}, 22);
  write_file(dir / "in.slv", stream.bits.bytes);
  write_file(dir / "rec0001in.slv", std::vector<uint8_t>(5000, 0xEE));
  ASSERT_EQ(both_passes(dir).status, 0);
  EXPECT_EQ(read_file(dir / "rec0001in.slv"), expected_file(stream, 0));
}

uint64_t cut_to;
bool cut_done;
// Cuts the input short just before the extraction's first read.
ptrdiff_t read_after_cutting(int file, void *buffer, size_t size) {
  std::error_code error;
  if (!cut_done) fs::resize_file("in.slv", cut_to, error);
  if (error) return -1;
  cut_done = true;
  return read_file(file, buffer, size);
}

// The input shrinking while the extraction reads it is a failure, not a
// success: the earlier files stay complete and the open one keeps what was
// copied.
TEST(Extract, ReportsAnInputThatShrankDuringTheExtraction) {
  BuiltStream stream = build_stream({800, 900, 1000}, 23);
  uint64_t second = stream.blocks[1].first;
  struct Case {
    uint64_t cut_byte;
    bool second_file;
  };
  ASSERT_EQ(second % 8, 0u);
  // Cut inside the block, exactly at its first bit (its file is then made,
  // and holds the header and marker alone), and before its marker.
  for (Case c :
       {Case{(second + 400) / 8, true}, Case{second / 8, true}, Case{(second - 20) / 8, false}}) {
    TempDir dir;
    write_file(dir / "in.slv", stream.bits.bytes);
    ToolRun run = both_passes(dir, [&] {
      cut_to = c.cut_byte;
      cut_done = false;
      channel_read = read_after_cutting;
    });
    EXPECT_EQ(run.status, 1);
    std::string expected_end =
        SPLITTING + writing_line(1, "rec0001in.slv") +
        (c.second_file ? writing_line(2, "rec0002in.slv") : "") +
        "selvmend: `in.slv' ended before block 2 was complete; was it changed during the run?\n"
        "selvmend: warning: output file(s) may be incomplete.\n";
    EXPECT_TRUE(EndsWith(run.err, expected_end));
    auto files = files_in(dir.path);
    EXPECT_EQ(files["rec0001in.slv"], expected_file(stream, 0));
    ASSERT_EQ(files.count("rec0002in.slv"), c.second_file ? 1u : 0u);
    if (c.second_file) {
      BitString partial;
      append_header(partial);
      append_block_marker(partial);
      append(partial, slice(stream.bits, second, c.cut_byte * 8 - second));
      pad_to_byte(partial);
      EXPECT_EQ(files["rec0002in.slv"], partial.bytes);
    }
  }
}

// The input's modification time as the scan finds it, set so that a change
// can leave it exactly as it was, or move it by the system's finest step
// alone (a nanosecond, or 100 on Windows).
constexpr FileTime SCANNED_TIME = {1600000000, 500000000};

void resize(const char *path, uint64_t size) {
  std::error_code ignored;
  fs::resize_file(path, size, ignored);
}

void rename_over(const char *from, const char *to) {
  std::error_code ignored;
  fs::rename(from, to, ignored);
}

// Bits from another file, or from this one rewritten, would give blocks
// other than the ones listed: nothing is written. The last rows each change
// one of the fields compared (inode, size, modification time) alone.
TEST(Extract, RefusesAnInputChangedBetweenThePasses) {
  BuiltStream stream = build_stream({800, 900}, 30);
  std::vector<uint8_t> other = build_stream({800, 900}, 31).bits.bytes;
  ASSERT_EQ(other.size(), stream.bits.bytes.size());
  struct Case {
    const char *what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"cut short", [] { resize("in.slv", 100); }},
      {"grown", [] { resize("in.slv", 1000); }},
      {"replaced by another file",
       [&] {
         write_file("other.slv", other);
         rename_over("other.slv", "in.slv");
       }},
#ifndef _WIN32
      {"replaced by a FIFO, which must not be waited for",
       [] {
         alarm(20);
         (void)mkfifo("fifo", 0644);
         (void)rename("fifo", "in.slv");
       }},
#endif
      {"rewritten in place",
       [&] {
         write_file("in.slv", other);
         // As a clock of coarse steps could leave it: only the time moved.
         set_modified_time("in.slv", {12345, 0});
       }},
      {"rewritten in place within the same second: only the sub-second part moved",
       [&] {
         write_file("in.slv", other);
         set_modified_time("in.slv",
                           {SCANNED_TIME.seconds, SCANNED_TIME.nanoseconds + FINEST_TIME_STEP_NS});
       }},
      {"grown, with its modification time put back: only the size moved",
       [] {
         resize("in.slv", 1000);
         set_modified_time("in.slv", SCANNED_TIME);
       }},
      {"another file of the same size, given the input's time, renamed over it: only the "
       "file number moved",
       [&] {
         write_file("other.slv", other);
         set_modified_time("other.slv", SCANNED_TIME);
         rename_over("other.slv", "in.slv");
       }},
  };
  for (const Case &c : cases) {
    TempDir dir;
    write_file(dir / "in.slv", stream.bits.bytes);
    ASSERT_TRUE(set_modified_time(dir / "in.slv", SCANNED_TIME));
    FileTime scanned;
    ASSERT_TRUE(modified_time(dir / "in.slv", &scanned));
    ASSERT_EQ(scanned.nanoseconds, SCANNED_TIME.nanoseconds)
        << "no sub-second times on this file system";
    ToolRun run = both_passes(dir, c.change);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_TRUE(EndsWith(run.err, SPLITTING +
                                      "selvmend: `in.slv' changed after it was scanned; no block "
                                      "was written.\n"))
        << c.what;
    auto files = files_in(dir.path);
    files.erase("in.slv");
    EXPECT_TRUE(files.empty()) << c.what;
  }
}

TEST(Extract, ReportsAnInputRemovedBetweenThePasses) {
  TempDir dir;
  write_file(dir / "in.slv", build_stream({300}, 24).bits.bytes);
  ToolRun run = both_passes(dir, [] { fs::remove("in.slv"); });
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("\nselvmend: splitting into blocks\nselvmend: can't open `in.slv'\n"),
            std::string::npos);
  EXPECT_TRUE(files_in(dir.path).empty());
}

TEST(Extract, StopsAtAnOutputThatCannotBeCreatedKeepingTheEarlierOnes) {
  TempDir dir;
  BuiltStream stream = build_stream({300, 400}, 25);
  write_file(dir / "in.slv", stream.bits.bytes);
  make_directory(dir / "rec0002in.slv");
  ToolRun run = both_passes(dir);
  EXPECT_EQ(run.status, 1);
  const std::string ending =
      writing_line(2, "rec0002in.slv") + "selvmend: can't write `rec0002in.slv'\n";
  EXPECT_TRUE(EndsWith(run.err, ending));
  EXPECT_EQ(read_file(dir / "rec0001in.slv"), expected_file(stream, 0));
}

// The input under an output's name, either way round, is never written
// over, and the name is left as it was.
TEST(Extract, RefusesToWriteOverTheInputItself) {
  BuiltStream stream = build_stream({300}, 26);
  enum Link { symbolic, hard, input_to_output };
#ifdef _WIN32
  // Symbolic links need a privilege there that a test cannot count on.
  const Link links[] = {hard};
#else
  const Link links[] = {symbolic, hard, input_to_output};
#endif
  for (Link how : links) {
    TempDir dir;
    write_file(dir / "in.slv", stream.bits.bytes);
    std::string file = dir / "in.slv";
#ifndef _WIN32
    if (how == symbolic) {
      ASSERT_EQ(symlink("in.slv", (dir / "rec0001in.slv").c_str()), 0);
    }
    if (how == input_to_output) {
      file = dir / "rec0001in.slv";
      ASSERT_EQ(rename((dir / "in.slv").c_str(), file.c_str()), 0);
      ASSERT_EQ(symlink("rec0001in.slv", (dir / "in.slv").c_str()), 0);
    }
#endif
    if (how == hard) {
      std::error_code error;
      fs::create_hard_link(system_path(file), system_path(dir / "rec0001in.slv"), error);
      ASSERT_FALSE(error) << error.message();
    }
    uint64_t before = file_number_of(dir / "rec0001in.slv");
    ASSERT_NE(before, 0u);
    ToolRun run = both_passes(dir);
    EXPECT_EQ(run.status, 1) << how;
    EXPECT_TRUE(EndsWith(
        run.err, writing_line(1, "rec0001in.slv") + "selvmend: can't write `rec0001in.slv'\n"))
        << how;
    EXPECT_EQ(read_file(file), stream.bits.bytes) << how;
    EXPECT_EQ(file_number_of(dir / "rec0001in.slv"), before) << how;
  }
}

void link_victim() {
  std::error_code ignored;
  fs::create_hard_link("victim", "rec0001in.slv", ignored);
}

// The name is cleared and then created with O_EXCL: a file planted at it in
// between, where an older output stood or where nothing did, is refused and
// stays as it was.
TEST(Extract, RefusesAFilePlantedAtTheNameBeforeItIsCreated) {
  BuiltStream stream = build_stream({300}, 32);
  const std::vector<uint8_t> victim(500, 0xEE);
  struct Case {
    const char *what;
    bool older_output;
    void (*plant)();
  };
  const Case cases[] = {
      {"a hard link of another file, where an older output stood", true, link_victim},
      {"a hard link of another file, where nothing stood", false, link_victim},
#ifndef _WIN32
      {"a symbolic link to another file", true,
       [] { ASSERT_EQ(symlink("victim", "rec0001in.slv"), 0); }},
#endif
  };
  for (const Case &c : cases) {
    TempDir dir;
    write_file(dir / "in.slv", stream.bits.bytes);
    write_file(dir / "victim", victim);
    if (c.older_output) write_file(dir / "rec0001in.slv", {'o', 'l', 'd'});
    ToolRun run = both_passes(dir, [&] { before_output_creation = c.plant; });
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_TRUE(EndsWith(
        run.err, writing_line(1, "rec0001in.slv") + "selvmend: can't write `rec0001in.slv'\n"))
        << c.what;
    EXPECT_EQ(read_file(dir / "victim"), victim) << c.what;
  }
}

int reads_done;
int reads_allowed;
ptrdiff_t counted_read(int file, void *buffer, size_t size) {
  if (++reads_done > reads_allowed) {
    errno = EIO;
    return -1;
  }
  return read_file(file, buffer, size);
}

// The first block ends within the first delivery of the input, the second
// spans the next ones.
BuiltStream large_stream() {
  return build_stream({CHANNEL_BUFFER_SIZE * 4, CHANNEL_BUFFER_SIZE * 24, 300}, 27);
}

TEST(Extract, ReportsAReadFailureKeepingWhatWasCopied) {
  TempDir dir;
  BuiltStream stream = large_stream();
  write_file(dir / "in.slv", stream.bits.bytes);
  ToolRun run = both_passes(dir, [] {
    reads_done = 0;
    reads_allowed = 1;
    channel_read = counted_read;
  });
  EXPECT_EQ(run.status, 1);
  const std::string ending = writing_line(2, "rec0002in.slv") +
                             "selvmend: I/O error reading `in.slv', possible reason follows.\n"
                             "selvmend: Input/output error\n"
                             "selvmend: warning: output file(s) may be incomplete.\n";
  EXPECT_TRUE(EndsWith(run.err, ending));
  auto files = files_in(dir.path);
  EXPECT_EQ(files["rec0001in.slv"], expected_file(stream, 0));
  // The first delivery ends inside block 2: its file holds the header, the
  // marker and the block's bits up to there, less the last byte, which the
  // channel still held (a full byte waits for the next bit, and a partial
  // one is never written).
  uint64_t copied = 80 + 8 * uint64_t{CHANNEL_BUFFER_SIZE} - stream.blocks[1].first;
  std::vector<uint8_t> whole = expected_file(stream, 1);
  ASSERT_LT((copied - 1) / 8, whole.size());
  EXPECT_EQ(files["rec0002in.slv"],
            std::vector<uint8_t>(whole.begin(), whole.begin() + long((copied - 1) / 8)));
}

// An interruption from outside, as the system delivers it: a signal on
// POSIX, an event for the console's control handler on Windows.
struct Interruption {
  const char *what;
  int delivered;  // the signal, or the console event
  int status;  // the status the run must end with
};

#ifdef _WIN32
const Interruption INTERRUPTIONS[] = {
    {"Ctrl+C", CTRL_C_EVENT, static_cast<int>(STATUS_CONTROL_C_EXIT)},
    {"Ctrl+Break", CTRL_BREAK_EVENT, static_cast<int>(STATUS_CONTROL_C_EXIT)},
    {"console closed", CTRL_CLOSE_EVENT, static_cast<int>(STATUS_CONTROL_C_EXIT)},
    {"logoff", CTRL_LOGOFF_EVENT, static_cast<int>(STATUS_CONTROL_C_EXIT)},
    {"shutdown", CTRL_SHUTDOWN_EVENT, static_cast<int>(STATUS_CONTROL_C_EXIT)},
};

// The handler ends the process; here the child's thread stands for it.
void interrupt(int event) {
  end_interrupted_process = [](UINT status) { exit(static_cast<int>(status)); };
  on_console_event(static_cast<DWORD>(event));
  exit(98);
}

// Moved aside, the file it created cannot be told from one planted at the
// name by its name; it goes when its handle closes with the child.
void plant_at(const char *name) {
  std::error_code ignored;
  fs::rename(name, "moved-aside", ignored);
  write_file(name, {'p', 'l', 'a', 'n', 't', 'e', 'd'});
}
#else
const Interruption INTERRUPTIONS[] = {
    {"SIGINT", SIGINT, 128 + SIGINT},
    {"SIGTERM", SIGTERM, 128 + SIGTERM},
    {"SIGHUP", SIGHUP, 128 + SIGHUP},
    {"SIGPIPE", SIGPIPE, 128 + SIGPIPE},
};

void interrupt(int signal) { raise(signal); }

// The file it created, unlinked but still open, keeps its inode: the file
// planted at the name has another.
void plant_at(const char *name) {
  unlink(name);
  write_file(name, {'p', 'l', 'a', 'n', 't', 'e', 'd'});
}
#endif

// When the interruption comes: after block 2's first buffer reached its
// file; the same, with a file planted at its name first; or during the
// write that completes the file, as it is closed.
// On POSIX, too: with the file moved aside and a symbolic link to it put at
// its name, which leads to the file but is not it.
enum class Moment { part_written, planted, closing, linked };
const char *const MOMENT_NAMES[] = {"part written", "a file planted", "closing",
                                    "a link to it planted"};

int interrupt_with;
Moment interrupt_when;
int writes_done;
ptrdiff_t write_then_interrupt(int file, const void *buffer, size_t size) {
  ptrdiff_t written = write_file(file, buffer, size);
  // Block 1 fits one buffer, written as it closes; block 2 takes whole
  // buffers, and then less as it closes.
  ++writes_done;
  if (interrupt_when == Moment::closing ? writes_done > 1 && size < CHANNEL_BUFFER_SIZE
                                        : writes_done == 2) {
    if (interrupt_when == Moment::planted) plant_at("rec0002in.slv");
#ifndef _WIN32
    if (interrupt_when == Moment::linked && (rename("rec0002in.slv", "moved-aside") != 0 ||
                                             symlink("moved-aside", "rec0002in.slv") != 0))
      exit(96);
#endif
    interrupt(interrupt_with);
  }
  return written;
}

// Interrupted while block 2 is written: its file goes, unless what is at
// its name by then is not the file the run made; block 1's stays whole.
// Once the file is being closed it is complete, and the interruption waits
// until it is.
TEST(Extract, RemovesThePartialOutputWhenInterrupted) {
  BuiltStream stream = large_stream();
#ifdef _WIN32
  // The handler runs on the child's own thread here, where nothing can wait
  // for a close to end; on Windows it has a thread of its own.
  const Moment moments[] = {Moment::part_written, Moment::planted};
#else
  const Moment moments[] = {Moment::part_written, Moment::planted, Moment::closing, Moment::linked};
#endif
  const std::vector<uint8_t> planted = {'p', 'l', 'a', 'n', 't', 'e', 'd'};
  for (const Interruption &c : INTERRUPTIONS) {
    for (Moment moment : moments) {
      TempDir dir;
      write_file(dir / "in.slv", stream.bits.bytes);
      ToolRun run = both_passes(
          dir,
          [&] {
            writes_done = 0;
            interrupt_with = c.delivered;
            interrupt_when = moment;
            channel_write = write_then_interrupt;
          },
          [&] {
#ifndef _WIN32
            // As a shell starts it, whatever this test was started with.
            for (const Interruption &each : INTERRUPTIONS) signal(each.delivered, SIG_DFL);
#endif
            catch_interruptions();
          });
      std::string where = std::string(c.what) + ", " + MOMENT_NAMES[int(moment)];
      EXPECT_EQ(run.status, c.status) << where;
#ifndef _WIN32
      // Killed by it, not exiting with the number a shell would show.
      EXPECT_EQ(run.killed_by, c.delivered) << where;
#endif
      EXPECT_TRUE(EndsWith(run.err, writing_line(2, "rec0002in.slv"))) << where;
      auto files = files_in(dir.path);
      EXPECT_EQ(files["rec0001in.slv"], expected_file(stream, 0)) << where;
      if (moment == Moment::planted) {
        EXPECT_EQ(files["rec0002in.slv"], planted) << where;
      } else if (moment == Moment::closing) {
        EXPECT_EQ(files["rec0002in.slv"], expected_file(stream, 1)) << where;
      } else if (moment == Moment::linked) {
        std::error_code error;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "rec0002in.slv", error))) << where;
        EXPECT_EQ(files.count("moved-aside"), 1u) << where;
        files.erase("moved-aside");
      } else {
        EXPECT_EQ(files.count("rec0002in.slv"), 0u) << where;
      }
      files.erase("in.slv");
      files.erase("rec0001in.slv");
      files.erase("rec0002in.slv");
#ifdef _WIN32
      // Windows deletes the file moved aside, through its handle, when that
      // closes; wine deletes it only while its name is still the old one.
      files.erase("moved-aside");
#endif
      EXPECT_TRUE(files.empty()) << where << ": " << files.begin()->first;
    }
  }
}

#ifndef _WIN32
// A signal the run was started with ignored (nohup, a background job)
// stays ignored: the run goes on and every file is written.
TEST(Extract, LeavesAnIgnoredSignalIgnored) {
  BuiltStream stream = large_stream();
  TempDir dir;
  write_file(dir / "in.slv", stream.bits.bytes);
  ToolRun run = both_passes(
      dir,
      [] {
        writes_done = 0;
        interrupt_with = SIGHUP;
        interrupt_when = Moment::part_written;
        channel_write = write_then_interrupt;
      },
      [] {
        signal(SIGHUP, SIG_IGN);
        catch_interruptions();
      });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, messages_for(stream));
  auto files = files_in(dir.path);
  for (size_t i = 0; i < 3; i++)
    EXPECT_EQ(files["rec000" + std::to_string(i + 1) + "in.slv"], expected_file(stream, i)) << i;
}

// An interruption while the file is being created waits until it is
// marked, and then removes it: none can fall between the two and leave an
// empty file. Here it comes just before the creation; had it not waited,
// the run would end there, before noting that it went on.
TEST(Extract, HoldsAnInterruptionWhileTheFileIsCreated) {
  TempDir dir;
  write_file(dir / "in.slv", build_stream({300}, 33).bits.bytes);
  ToolRun run = both_passes(
      dir,
      [] {
        before_output_creation = [] {
          raise(SIGTERM);
          write_file("went-on", {});
        };
      },
      [] {
        signal(SIGTERM, SIG_DFL);
        catch_interruptions();
      });
  EXPECT_EQ(run.killed_by, SIGTERM);
  EXPECT_TRUE(name_exists(dir / "went-on"));
  EXPECT_FALSE(name_exists(dir / "rec0001in.slv"));
}

// A failure the run detects keeps the file it was writing even when an
// interruption follows: here the report itself raises SIGPIPE, as the
// reader of standard error went away just before the failure.
void lose_standard_error() {
  int ends[2];
  if (pipe(ends) != 0 || dup2(ends[1], 2) < 0) exit(97);
  close(ends[0]);
  close(ends[1]);
}
ptrdiff_t third_write_fails(int file, const void *buffer, size_t size) {
  if (++writes_done == 3) {
    lose_standard_error();
    errno = ENOSPC;
    return -1;
  }
  return write_file(file, buffer, size);
}
ptrdiff_t third_read_fails(int file, void *buffer, size_t size) {
  if (++reads_done == 3) {
    lose_standard_error();
    errno = EIO;
    return -1;
  }
  return read_file(file, buffer, size);
}
ptrdiff_t third_read_ends(int file, void *buffer, size_t size) {
  if (++reads_done < 3) return read_file(file, buffer, size);
  lose_standard_error();
  return 0;
}

TEST(Extract, KeepsTheFileOfAReportedFailureWhenInterruptedDuringTheReport) {
  BuiltStream stream = large_stream();
  const std::vector<uint8_t> whole = expected_file(stream, 1);
  struct Case {
    const char *what;
    void (*fail)();
  };
  const Case cases[] = {
      {"a failed write", [] { channel_write = third_write_fails; }},
      {"a failed read", [] { channel_read = third_read_fails; }},
      {"the input cut short", [] { channel_read = third_read_ends; }},
  };
  for (const Case &c : cases) {
    TempDir dir;
    write_file(dir / "in.slv", stream.bits.bytes);
    ToolRun run = both_passes(dir, [&] {
      writes_done = 0;
      reads_done = 0;
      c.fail();
      signal(SIGPIPE, SIG_DFL);
      catch_interruptions();
    });
    EXPECT_EQ(run.killed_by, SIGPIPE) << c.what;
    EXPECT_EQ(read_file(dir / "rec0001in.slv"), expected_file(stream, 0)) << c.what;
    std::vector<uint8_t> kept = read_file(dir / "rec0002in.slv");
    EXPECT_GT(kept.size(), 0u) << c.what;
    EXPECT_LT(kept.size(), whole.size()) << c.what;
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), whole.begin())) << c.what;
  }
}
#endif

ptrdiff_t read_after_removing(int file, void *buffer, size_t size) {
  std::error_code ignored;
  if (++reads_done == 2) fs::remove("in.slv", ignored);
  return read_file(file, buffer, size);
}

// Block 3's name is made after the input is gone, when its file system can
// no longer be asked about it: it still takes the form of the first.
TEST(Extract, KeepsOneFormOfNameWhenTheInputIsRemovedMeanwhile) {
  TempDir dir;
  BuiltStream stream = large_stream();
  write_file(dir / "in.slv", stream.bits.bytes);
  ToolRun run = both_passes(dir, [] {
    reads_done = 0;
    channel_read = read_after_removing;
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, messages_for(stream));
  auto files = files_in(dir.path);
  ASSERT_EQ(files.count("in.slv"), 0u);
  for (size_t i = 0; i < 3; i++)
    EXPECT_EQ(files["rec000" + std::to_string(i + 1) + "in.slv"], expected_file(stream, i)) << i;
}

TEST(Extract, ReadsNothingAfterTheLastBlock) {
  TempDir dir;
  BuiltStream stream = build_stream({1000}, 28);
  BitString with_junk = stream.bits;
  std::mt19937_64 random(28);
  append_random_bits(with_junk, CHANNEL_BUFFER_SIZE * 16, random);
  write_file(dir / "in.slv", with_junk.bytes);
  ToolRun run = both_passes(dir, [] {
    reads_done = 0;
    reads_allowed = 1;
    channel_read = counted_read;
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(dir / "rec0001in.slv"), expected_file(stream, 0));
}

// The memory is asked for before anything is done at the name, so an
// earlier run's file stays as it was.
TEST(Extract, ReportsAFailedAllocationOfAnOutputChannel) {
  TempDir dir;
  write_file(dir / "in.slv", build_stream({300}, 29).bits.bytes);
  const std::vector<uint8_t> older(500, 0xEE);
  write_file(dir / "rec0001in.slv", older);
  ToolRun run = both_passes(dir, [] {
    static int allocations;
    channel_allocate = [](size_t size) -> void * {
      return ++allocations > 1 ? nullptr : malloc(size);
    };
  });
  EXPECT_EQ(run.status, 1);
  const std::string ending = writing_line(1, "rec0001in.slv") +
                             "selvmend: malloc failed on request for " +
                             std::to_string(sizeof(BitChannel)) +
                             " bytes.\nselvmend: warning: output file(s) may be incomplete.\n";
  EXPECT_TRUE(EndsWith(run.err, ending));
  EXPECT_EQ(read_file(dir / "rec0001in.slv"), older);
}

// Reads that each deliver READ_PIECE bytes put a delivery edge every
// 8 * READ_PIECE bits; a block, its check value and its markers must come out
// the same whichever of their bits fall before an edge.
constexpr size_t READ_PIECE = 64;
constexpr uint64_t EDGE = 8 * READ_PIECE * 2;  // the second edge

ToolRun both_passes_in_pieces(const TempDir &dir) {
  return both_passes(dir, {}, [] {
    channel_read = [](int file, void *buffer, size_t size) {
      return read_file(file, buffer, std::min(size, READ_PIECE));
    };
  });
}

// Noise, then a block of `length` bits that starts at bit `first` and whose
// first `ones` bits are ones, closed by an end marker and its check value.
BuiltStream block_at(uint64_t first, uint64_t length, uint64_t ones, uint64_t seed) {
  std::mt19937_64 random(seed);
  BuiltStream stream;
  append_random_bits(stream.bits, first - 48, random);
  append_block_marker(stream.bits);
  for (uint64_t i = 0; i < ones; i++) append_bits(stream.bits, 1, 1);
  append_random_bits(stream.bits, length - ones, random);
  stream.blocks.emplace_back(first, first + length - 1);
  append_end_marker(stream.bits);
  append_bits(stream.bits, 0xA5A5A5A5, 32);
  pad_to_byte(stream.bits);
  return stream;
}

TEST(Extract, CopiesBlocksWhateverTheirBitsBeforeADeliveryEdge) {
  struct Case {
    const char *what;
    uint64_t first, length, ones;
  };
  std::vector<Case> cases;
  const uint64_t length = 300;
  for (uint64_t before = 1; before <= 48; before++) {
    // The check value, and the bits after it, begin `before` bits ahead of the edge.
    cases.push_back({"block starts before the edge", EDGE - before, length, before});
    // The block marker crosses the edge, or starts on it.
    cases.push_back({"marker before the block crosses the edge", EDGE + before, length, 32});
    // The block's last bit lies `before` bits ahead of the edge: the end
    // marker after it crosses the edge, or starts on it.
    cases.push_back({"block ends before the edge", EDGE - length - 49 + before, length, 32});
  }
  for (const Case &c : cases) {
    BuiltStream stream = block_at(c.first, c.length, c.ones, c.first);
    TempDir dir;
    write_file(dir / "in.slv", stream.bits.bytes);
    ToolRun run = both_passes_in_pieces(dir);
    std::string where = std::string(c.what) + ", first bit " + std::to_string(c.first);
    ASSERT_EQ(run.status, 0) << where << "\n" << run.err;
    EXPECT_EQ(run.err, messages_for(stream)) << where;
    EXPECT_EQ(read_file(dir / "rec0001in.slv"), expected_file(stream, 0)) << where;
  }
}

// ---- Moving on between blocks

constexpr uint64_t SECTOR = 4096;
constexpr uint64_t MIB = uint64_t{1} << 20;

// What the second pass asked of its input: the bytes its reads returned, and
// whether each read began on a sector's edge. A seek may be refused, as a
// file without a position refuses it.
struct SecondPassReads {
  uint64_t bytes;
  uint64_t position;  // where the next read begins, as far as the reads and seeks tell
  bool off_the_edge;
  int seeks;
  bool refuse_seeks;
};
SecondPassReads second_pass;

ptrdiff_t noted_read(int file, void *buffer, size_t size) {
  if (second_pass.position % SECTOR != 0) second_pass.off_the_edge = true;
  ptrdiff_t got = read_file(file, buffer, size);
  if (got > 0) {
    second_pass.bytes += static_cast<uint64_t>(got);
    second_pass.position += static_cast<uint64_t>(got);
  }
  return got;
}

bool noted_seek(int file, uint64_t offset) {
  if (second_pass.refuse_seeks) {
    errno = ESPIPE;
    return false;
  }
  if (!seek_file(file, offset)) return false;
  second_pass.seeks++;
  second_pass.position = offset;
  return true;
}

void note_second_pass(bool refuse_seeks) {
  second_pass = SecondPassReads{};
  second_pass.refuse_seeks = refuse_seeks;
  channel_read = noted_read;
  channel_seek = noted_seek;
}

// The child's figures, on a last line of standard error for the parent.
void print_second_pass() {
  fprintf(stderr, "second pass: %" PRIu64 " bytes, %d seeks, %s\n", second_pass.bytes,
          second_pass.seeks, second_pass.off_the_edge ? "off the edge" : "on the edges");
  fflush(stderr);
}

// Takes that line off the end of `err`.
SecondPassReads second_pass_of(std::string *err) {
  SecondPassReads reads{};
  size_t at = err->rfind("second pass: ");
  if (at == std::string::npos) {
    reads.off_the_edge = true;
    return reads;
  }
  char edge[16] = {};
  if (sscanf(err->c_str() + at, "second pass: %" SCNu64 " bytes, %d seeks, %15s", &reads.bytes,
             &reads.seeks, edge) != 3)
    reads.off_the_edge = true;
  reads.off_the_edge = reads.off_the_edge || std::string(edge) == "off";
  err->erase(at);
  return reads;
}

// `bytes` random bytes, in which no marker is found: the blocks are listed
// by hand where a test wants them.
BitString noise(uint64_t bytes, uint64_t seed) {
  std::mt19937_64 random(seed);
  BitString s;
  s.bytes.resize(bytes);
  for (uint8_t &byte : s.bytes) byte = static_cast<uint8_t>(random() >> 56);
  s.size = 8 * bytes;
  return s;
}

// A block list made by hand, for the extraction alone.
void list_blocks(const std::vector<std::pair<uint64_t, uint64_t>> &blocks) {
  ASSERT_LE(blocks.size(), size_t{SV_MAX_HANDLED_BLOCKS}) << "more blocks than the table holds";
  block_count = static_cast<int>(blocks.size());
  for (size_t i = 0; i < blocks.size(); i++) {
    block_first[i] = blocks[i].first;
    block_last[i] = blocks[i].second;
  }
}

// Blocks anywhere in a large input come out the same whether the input is
// passed over by position or read through, and the second pass reads little
// more than the blocks themselves: from the sector edge at least
// CHANNEL_LOOKBEHIND bytes before each one's first byte, a whole buffer at a
// time, every read on a sector's edge.
TEST(Extract, ReadsOnlyAroundTheBlocksAndWritesTheSameBytes) {
  constexpr uint64_t SIZE = 12 * MIB;
  constexpr uint64_t BUFFER_BITS = 8 * uint64_t{CHANNEL_BUFFER_SIZE};
  struct Layout {
    const char *what;
    std::vector<std::pair<uint64_t, uint64_t>> blocks;  // first and length, in bits
  };
  std::vector<Layout> layouts = {
      {"one at the start", {{3, 300}}},
      {"one at the very end", {{8 * SIZE - 5000, 5000}}},
      {"far apart", {{8 * MIB + 5, 3000}, {8 * 5 * MIB + 1, 70000}, {8 * SIZE - 2001, 2000}}},
      {"adjacent, a marker between each",
       {{8 * 3 * MIB + 7, 900}, {8 * 3 * MIB + 7 + 900 + 48, 131}, {8 * 3 * MIB + 7 + 1079, 5000}}},
      {"crossing the buffers read after a seek",
       {{8 * 2 * MIB - 20, 3 * BUFFER_BITS}, {8 * 2 * MIB + 3 * BUFFER_BITS + 8 * SECTOR, 400}}},
  };
  // Every bit offset, on either side of the sector edge that decides where
  // reading starts, with the next block in the same buffer or far beyond;
  // as many layouts as the block table needs to hold them.
  for (uint64_t spacing : {40 * uint64_t{1024}, 300 * uint64_t{1024}}) {
    const char *what = spacing < CHANNEL_BUFFER_SIZE ? "every bit offset, close together"
                                                     : "every bit offset, far apart";
    uint64_t base = 4 * SECTOR;
    size_t held = 0;
    for (uint64_t bit = 0; bit < 8; bit++) {
      for (uint64_t past_edge :
           {CHANNEL_LOOKBEHIND - 1, CHANNEL_LOOKBEHIND, CHANNEL_LOOKBEHIND + 1}) {
        if (held++ % size_t{SV_MAX_HANDLED_BLOCKS} == 0) layouts.push_back({what, {}});
        layouts.back().blocks.push_back({8 * (base + past_edge) + bit, 300 + 8 * bit});
        base += spacing;
      }
    }
  }
  BitString input = noise(SIZE, 40);
  for (const Layout &layout : layouts) {
    std::vector<std::pair<uint64_t, uint64_t>> blocks;
    // Each block's reads: from the sector before its first byte to the
    // end of the buffer that holds its last one.
    uint64_t most = 0;
    for (auto [first, length] : layout.blocks) {
      blocks.push_back({first, first + length - 1});
      most += (first + length) / 8 - first / 8 + SECTOR + CHANNEL_LOOKBEHIND + CHANNEL_BUFFER_SIZE;
    }
    uint64_t read_through = std::min(
        SIZE, ((blocks.back().second / 8) / CHANNEL_BUFFER_SIZE + 1) * CHANNEL_BUFFER_SIZE);
    for (bool refuse_seeks : {false, true}) {
      std::string where = std::string(layout.what) + (refuse_seeks ? ", seeks refused" : "");
      TempDir dir;
      write_file(dir / "in.slv", input.bytes);
      ToolRun run = both_passes(
          dir,
          [&] {
            list_blocks(blocks);
            note_second_pass(refuse_seeks);
          },
          {}, print_second_pass);
      ASSERT_EQ(run.status, 0) << where << "\n" << run.err;
      SecondPassReads reads = second_pass_of(&run.err);
      EXPECT_FALSE(reads.off_the_edge) << where;
      if (refuse_seeks) {
        EXPECT_LE(reads.bytes, read_through) << where;
      } else {
        EXPECT_LE(reads.bytes, most) << where;
      }
      std::string written = SPLITTING;
      for (size_t i = 0; i < blocks.size(); i++)
        written += writing_line(int(i) + 1, "rec" + std::string(i < 9 ? "000" : "00") +
                                                std::to_string(i + 1) + "in.slv");
      EXPECT_TRUE(EndsWith(run.err, written + FINISHED)) << where;
      auto files = files_in(dir.path);
      for (size_t i = 0; i < blocks.size(); i++) {
        auto [first, last] = blocks[i];
        std::string name =
            "rec" + std::string(i < 9 ? "000" : "00") + std::to_string(i + 1) + "in.slv";
        EXPECT_EQ(files[name], one_block_stream(slice(input, first, last - first + 1)))
            << where << ", block " << i + 1;
      }
    }
  }
}

// An input cut short where the second pass passes over it by position is
// told as one cut where it reads: inside the stretch passed over, inside the
// sector read before the block, exactly at the block's first bit (its file
// then holds the header and marker alone) and inside the block.
TEST(Extract, ReportsAnInputThatShrankWhereItIsPassedOver) {
  constexpr uint64_t SIZE = 6 * MIB;
  const BitString input = noise(SIZE, 41);
  const std::vector<std::pair<uint64_t, uint64_t>> blocks = {{8 * 1000, 8 * 1000 + 799},
                                                             {8 * 4 * MIB, 8 * 4 * MIB + 1999}};
  const uint64_t second = blocks[1].first;
  struct Case {
    const char *what;
    uint64_t cut_byte;
    bool second_file;
  };
  const Case cases[] = {
      {"in the stretch passed over", 2 * MIB, false},
      {"in the sector read before the block", second / 8 - 8, false},
      {"at the block's first bit", second / 8, true},
      {"inside the block", second / 8 + 100, true},
  };
  for (bool refuse_seeks : {false, true}) {
    for (const Case &c : cases) {
      std::string where = std::string(c.what) + (refuse_seeks ? ", seeks refused" : "");
      TempDir dir;
      write_file(dir / "in.slv", input.bytes);
      ToolRun run = both_passes(dir, [&] {
        list_blocks(blocks);
        note_second_pass(refuse_seeks);
        cut_to = c.cut_byte;
        cut_done = false;
        channel_read = read_after_cutting;
      });
      EXPECT_EQ(run.status, 1) << where;
      EXPECT_TRUE(EndsWith(
          run.err,
          writing_line(1, "rec0001in.slv") +
              (c.second_file ? writing_line(2, "rec0002in.slv") : "") +
              "selvmend: `in.slv' ended before block 2 was complete; was it changed during the "
              "run?\n"
              "selvmend: warning: output file(s) may be incomplete.\n"))
          << where;
      auto files = files_in(dir.path);
      EXPECT_EQ(files["rec0001in.slv"], one_block_stream(slice(input, blocks[0].first, 800)))
          << where;
      ASSERT_EQ(files.count("rec0002in.slv"), c.second_file ? 1u : 0u) << where;
      if (c.second_file) {
        BitString partial;
        append_header(partial);
        append_block_marker(partial);
        append(partial, slice(input, second, c.cut_byte * 8 - second));
        pad_to_byte(partial);
        EXPECT_EQ(files["rec0002in.slv"], partial.bytes) << where;
      }
    }
  }
}

}  // namespace
