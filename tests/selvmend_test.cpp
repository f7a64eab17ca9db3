// SPDX-License-Identifier: MIT
// The built tool end to end: what it prints, what it writes, how it ends.
#include "selvmend.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "bit_channel.h"
#include "build_config.h"
#include "expected_text.h"
#include "platform/platform.h"
#include "recovery/block_list.h"
#include "reference_model.h"
#include "run_tool.h"
#include "stream_builder.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
const std::string NULL_DEVICE = "NUL";
#else
const std::string NULL_DEVICE = "/dev/null";
#endif

// A limit on the size of the files the tool writes, set just before it
// starts (RLIMIT_FSIZE). POSIX alone has one, and only its rows ask for one.
std::function<void()> file_size_limit(uint64_t bytes) {
#ifdef _WIN32
  (void)bytes;
  return {};
#else
  return [bytes] {
    struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
#endif
}

std::string usage(const std::string &program) {
  return BANNER + program + ": usage is `" + program + " damaged_file_name'.\n" +
         "\trestrictions on size of recovered file: None\n";
}

TEST(CommandLine, WantsExactlyOneArgument) {
  for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"a.slv", "b.slv"}}) {
    TempDir dir;
    ToolRun run = run_tool(args, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, usage("selvmend"));
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(files_in(dir.path).empty());
  }
}

// The cut is made on the name as given, before its control bytes are escaped.
TEST(CommandLine, CutsAnOverlongProgramNameTo259Characters) {
  TempDir dir;
  EXPECT_EQ(run_tool({}, dir.path, std::string(300, 'p')).err, usage(std::string(259, 'p')));
  std::string escapes;
  for (int i = 0; i < 259; i++) escapes += "\\033";
  EXPECT_EQ(run_tool({}, dir.path, std::string(300, '\x1b')).err, usage(escapes));
}

TEST(CommandLine, RefusesInputNamesOf240CharactersOrMore) {
  TempDir dir;
  for (size_t length : {239, 240, 300}) {
    ToolRun run = run_tool({std::string(length, 'n')}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              BANNER + (length < 240 ? "selvmend: can't read `" + std::string(length, 'n') + "'\n"
                                     : "selvmend: supplied filename is suspiciously (>= " +
                                           std::to_string(length) + " chars) long.  Bye!\n"))
        << length;
  }
}

// Inputs without a block, beside each other in `dir`: random bytes, an
// empty file and a directory.
void make_inputs_without_blocks(const TempDir &dir) {
  std::mt19937_64 random(1);
  BitString noise;
  append_random_bits(noise, 8 * 10000, random);
  write_file(dir / "noise.slv", noise.bytes);
  write_file(dir / "empty.slv", {});
  make_directory(dir / "folder.slv");
}

TEST(Failures, InputsThatCannotBeReadOrHoldNoBlock) {
  TempDir dir;
  make_inputs_without_blocks(dir);
  const std::string sorry = "selvmend: sorry, I couldn't find any block boundaries.\n";
  struct Case {
    std::string input, err;
  };
  for (const Case &c : {
           Case{"", BANNER + "selvmend: can't read `'\n"},
           Case{"missing.slv", BANNER + "selvmend: can't read `missing.slv'\n"},
           Case{"noise.slv", BANNER + SEARCHING + sorry},
           Case{"empty.slv", BANNER + SEARCHING + sorry},
           Case{NULL_DEVICE, BANNER + SEARCHING + sorry},
           Case{"folder.slv",
                BANNER + SEARCHING +
                    "selvmend: I/O error reading `folder.slv', possible reason follows.\n"
                    "selvmend: Is a directory\n"
                    "selvmend: warning: output file(s) may be incomplete.\n"},
       }) {
    ToolRun run = run_tool({c.input}, dir.path);
    EXPECT_EQ(run.status, 1) << c.input;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(files_in(dir.path).size(), 2u);  // nothing written
}

// A damaged file: two streams joined, a bit flipped, the end cut off.
BitString damaged_sample() {
  BuiltStream a = build_stream({20000, 131, 9000}, 31), b = build_stream({7000, 8000}, 32);
  flip_bit(a.bits, a.blocks[0].first + 77);
  BitString s = joined(a.bits, b.bits);
  s = truncated(s, s.size - 3000);
  pad_to_byte(s);
  return s;
}

TEST(Recovery, WritesWhatTheReferenceModelWritesAndNothingToStandardOutput) {
  TempDir dir;
  BitString input = damaged_sample();
  write_file(dir / "damaged.slv", input.bytes);
  ToolRun run = run_tool({"damaged.slv"}, dir.path);
  ReferenceRun expected = reference_run({"selvmend", "damaged.slv"}, input.bytes);
  EXPECT_EQ(run.status, expected.status);
  EXPECT_EQ(run.err, expected.messages);
  EXPECT_EQ(run.out, "");
  auto files = files_in(dir.path);
  ASSERT_EQ(files.size(), expected.outputs.size() + 1);
  for (const ReferenceOutput &output : expected.outputs)
    EXPECT_EQ(files[output.name], output.bytes) << output.name;
}

#ifndef _WIN32
TEST(Recovery, FollowsASymbolicLinkToTheDamagedFile) {
  TempDir dir;
  BitString input = damaged_sample();
  write_file(dir / "damaged.slv", input.bytes);
  ASSERT_EQ(symlink("damaged.slv", (dir / "link.slv").c_str()), 0);
  ToolRun run = run_tool({"link.slv"}, dir.path);
  ReferenceRun expected = reference_run({"selvmend", "link.slv"}, input.bytes);
  EXPECT_EQ(run.status, expected.status);
  EXPECT_EQ(run.err, expected.messages);
  auto files = files_in(dir.path);
  for (const ReferenceOutput &output : expected.outputs)
    EXPECT_EQ(files[output.name], output.bytes);
}
#endif

// A disk with room for 400 bytes: a write that does not fit writes what
// does, and the next one fails as a full disk fails it.
size_t disk_room;
ptrdiff_t write_to_small_disk(int file, const void *buffer, size_t size) {
  if (disk_room == 0) {
    errno = ENOSPC;
    return -1;
  }
  ptrdiff_t done = write_file(file, buffer, std::min(size, disk_room));
  if (done > 0) disk_room -= static_cast<size_t>(done);
  return done;
}

// The whole run in a child of the test, so that a seam can stand in for
// the system.
ToolRun run_in_process(const std::string &dir, const std::vector<std::string> &args,
                       const std::function<void()> &before,
                       const std::string &program = "selvmend") {
  return run_in_child([&] {
    if (!enter_directory(dir)) return 99;
    if (before) before();
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return run_selvmend(static_cast<int>(words.size()), argv.data());
  });
}

// A full disk or a file-size limit, in the middle of a long block or at the
// final write of a short one: the report, status 1, the earlier file complete.
TEST(Failures, WriteFailuresKeepTheEarlierFiles) {
  struct Case {
    const char *name;
    uint64_t second_block_bits;
    bool full_disk;  // else a file-size limit
    const char *error;
  };
  const uint64_t long_block = 30'000'000, short_block = 3400;
  const Case cases[] = {
      {"full disk mid-block", long_block, true, "No space left on device"},
      {"full disk at close", short_block, true, "No space left on device"},
#ifndef _WIN32
      {"size limit mid-block", long_block, false, "File too large"},
      {"size limit at close", short_block, false, "File too large"},
#endif
  };
  for (const Case &c : cases) {
    BuiltStream stream = build_stream({3000, c.second_block_bits}, 33);
    ReferenceRun expected = reference_run({"selvmend", "in.slv"}, stream.bits.bytes);
    TempDir dir;
    write_file(dir / "in.slv", stream.bits.bytes);
    // The first file (395 bytes) fits in the room or under the limit, the
    // second does not.
    ToolRun run = c.full_disk ? run_in_process(dir.path, {"in.slv"},
                                               [] {
                                                 disk_room = 400;
                                                 channel_write = write_to_small_disk;
                                               })
                              : run_tool({"in.slv"}, dir.path, "selvmend", file_size_limit(400));
    EXPECT_EQ(run.status, 1) << c.name;
    const std::string ending = writing_line(2, "rec0002in.slv") +
                               "selvmend: " + std::string(c.error) +
                               "\nselvmend: warning: output file(s) may be incomplete.\n";
    EXPECT_TRUE(EndsWith(run.err, ending)) << c.name;
    EXPECT_EQ(read_file(dir / "rec0001in.slv"), expected.outputs[0].bytes) << c.name;
  }
}

// One marker more than the block tables hold, each after a block.
BitString too_many_markers() {
  BitString s;
  append_header(s);
  for (int i = 0; i <= SV_MAX_HANDLED_BLOCKS; i++) {
    append_block_marker(s);
    append_bits(s, 0, 131);
  }
  return s;
}

TEST(Failures, TooManyMarkersEndTheRunBeforeAnyFileIsWritten) {
  TempDir dir;
  write_file(dir / "many.slv", too_many_markers().bytes);
  ToolRun run = run_tool({"many.slv"}, dir.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(EndsWith(run.err, block_limit_lines("many.slv", SV_MAX_HANDLED_BLOCKS)));
  EXPECT_EQ(files_in(dir.path).size(), 1u);
}

#ifndef _WIN32
// Read-only media: the files go next to a link in a writable directory, and
// the directory the damaged file lies in is left as it was.
TEST(Recovery, WritesBesideALinkToAFileOnReadOnlyMedia) {
  TempDir media, salvage;
  // Few markers, so that a build with a small block limit takes it too.
  BitString input = build_stream({3000, 5000}, 34).bits;
  write_file(media / "data.slv", input.bytes);
  ASSERT_EQ(chmod(media.path.c_str(), 0555), 0);
  ASSERT_EQ(symlink((media / "data.slv").c_str(), (salvage / "data.slv").c_str()), 0);
  ToolRun run = run_tool({salvage / "data.slv"}, "/");
  ReferenceRun expected = reference_run({"selvmend", salvage / "data.slv"}, input.bytes);
  chmod(media.path.c_str(), 0755);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, expected.messages);
  auto recovered = files_in(salvage.path);
  ASSERT_FALSE(expected.outputs.empty());
  for (const ReferenceOutput &output : expected.outputs)
    EXPECT_EQ(recovered[output.name.substr(salvage.path.size() + 1)], output.bytes) << output.name;
  EXPECT_EQ(files_in(media.path).size(), 1u);
  EXPECT_EQ(read_file(media / "data.slv"), input.bytes);
}
#endif

// Standard error as a pipe gets, byte for byte, what it gets as a file, which
// the tests above pin down, for their inputs.
#ifndef _WIN32
// The built tool, stopped from outside while it writes: frozen as soon as
// block 2's file appears, sent SIGTERM, and let go. Whatever moment it was
// caught at, it ends killed by the signal, and every file it leaves is a
// complete block.
TEST(Interruption, TheBuiltToolLeavesOnlyCompleteFiles) {
  const uint64_t block_bits = uint64_t{8} << 24;  // 16 MiB
  BuiltStream stream = build_stream({block_bits, block_bits, block_bits}, 41);
  TempDir dir;
  write_file(dir / "in.slv", stream.bits.bytes);
  const std::string second = dir / "rec0002in.slv";
  bool caught = false;
  ToolRun run = run_tool_meanwhile({"in.slv"}, dir.path, [&](int pid) {
    for (int spins = 0; spins < 100000000 && !caught; spins++) caught = name_exists(second);
    if (caught) kill(pid, SIGSTOP);
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
  });
  ASSERT_TRUE(caught) << run.err;
  EXPECT_EQ(run.killed_by, SIGTERM) << run.err;
  auto files = files_in(dir.path);
  files.erase("in.slv");
  EXPECT_EQ(files.count("rec0001in.slv"), 1u);
  for (const auto &[name, bytes] : files) {
    size_t block = static_cast<size_t>(name[6] - '1');
    ASSERT_LT(block, stream.blocks.size()) << name;
    auto [first, last] = stream.blocks[block];
    EXPECT_TRUE(bytes == one_block_stream(slice(stream.bits, first, last - first + 1)))
        << name << " is not complete";
  }
}
#endif

TEST(StandardError, APipeGetsWhatAFileGets) {
  TempDir dir;
  write_file(dir / "damaged.slv", damaged_sample().bytes);
  make_inputs_without_blocks(dir);
  write_file(dir / "in.slv", build_stream({3000, 3400}, 33).bits.bytes);
  write_file(dir / "many.slv", too_many_markers().bytes);
#ifndef _WIN32
  ASSERT_EQ(symlink("damaged.slv", (dir / "link.slv").c_str()), 0);
  mkdir((dir / "media").c_str(), 0755);
  write_file(dir / "media/data.slv", damaged_sample().bytes);
  ASSERT_EQ(chmod((dir / "media").c_str(), 0555), 0);
  ASSERT_EQ(symlink("media/data.slv", (dir / "salvage.slv").c_str()), 0);
#endif
  struct Case {
    std::vector<std::string> args;
    std::function<void()> before_exec;
  };
  for (const Case &c : std::vector<Case>{
           {{}, {}},
           {{"a.slv", "b.slv"}, {}},
           {{std::string(240, 'n')}, {}},
           {{""}, {}},
           {{"missing.slv"}, {}},
           {{"noise.slv"}, {}},
           {{"empty.slv"}, {}},
           {{NULL_DEVICE}, {}},
           {{"folder.slv"}, {}},
           {{"damaged.slv"}, {}},
           {{"many.slv"}, {}},
#ifndef _WIN32
           {{"link.slv"}, {}},
           {{"salvage.slv"}, {}},
           {{"in.slv"}, file_size_limit(400)},
#endif
       }) {
    std::string name = c.args.empty() ? "no argument" : c.args[0];
    ToolRun by_file = run_tool(c.args, dir.path, "selvmend", c.before_exec);
    ToolRun by_pipe = run_tool(c.args, dir.path, "selvmend", c.before_exec, ErrorSink::pipe);
    EXPECT_EQ(by_pipe.status, by_file.status) << name;
    EXPECT_EQ(by_pipe.err, by_file.err) << name;
  }
#ifndef _WIN32
  chmod((dir / "media").c_str(), 0755);
#endif
}

// Whole runs with every byte written out by hand, not made by the model or
// the naming code: a rule that both misread the same way still shows here.
struct Fixture {
  const char *what;
  std::string input_name;  // relative to the run's directory
  std::vector<uint8_t> input;
  std::string listing;  // everything after the banner
  std::map<std::string, std::vector<uint8_t>> outputs;  // beside the input, by name
};

TEST(Recovery, WritesExactlyTheFilesOfHandMadeFixtures) {
  const Fixture fixtures[] = {
      {"one byte-aligned block, a header of level 1 and a wrong stream check value",
       "sub/notes.txt",
       {0x53, 0x56, 0x68, 0x31,  // SVh1
        0x31, 0x41, 0x59, 0x26, 0x53, 0x59,  // block marker
        0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x02, 0x03, 0x04,
        0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,  // 136 block bits, check value first
        0x17, 0x72, 0x45, 0x38, 0x50, 0x90,  // end marker
        0x12, 0x34, 0x56, 0x78},  // a stream check value that is not the block's
       "selvmend: searching for block boundaries ...\n"
       "   block 1 runs from 80 to 215\n"
       "selvmend: splitting into blocks\n"
       "   writing block 1 to `sub/rec0001notes.txt.slv' ...\n"
       "selvmend: finished\n",
       {{"rec0001notes.txt.slv",
         {0x53, 0x56, 0x68, 0x39, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0xDE, 0xAD, 0xBE,
          0xEF, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
          0x0C, 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0xDE, 0xAD, 0xBE, 0xEF}}}},
      // What a file read or written in text mode would change: 0x1a (the
      // end of the data to the C library), CR LF (made LF) and lone LF (made
      // CR LF), before the stream, in the block and after its end.
      {"the bytes text mode changes, everywhere",
       "crlf.slv",
       {0x1A, 0x0D, 0x0A, 0x0A,  // 32 bits before the stream
        0x53, 0x56, 0x68, 0x39,  // SVh9
        0x31, 0x41, 0x59, 0x26, 0x53, 0x59,  // block marker
        0x0D, 0x0A, 0x1A, 0x0A, 0x0A, 0x0D, 0x0D, 0x0A, 0x1A,
        0x1A, 0x0A, 0x0D, 0x0A, 0x0A, 0x1A, 0x0D, 0x0A,  // 136 block bits, check value first
        0x17, 0x72, 0x45, 0x38, 0x50, 0x90,  // end marker
        0x0D, 0x0A, 0x1A, 0x0A},  // the stream check value
       "selvmend: searching for block boundaries ...\n"
       "   block 1 runs from 112 to 247\n"
       "selvmend: splitting into blocks\n"
       "   writing block 1 to `rec0001crlf.slv' ...\n"
       "selvmend: finished\n",
       {{"rec0001crlf.slv",
         {0x53, 0x56, 0x68, 0x39, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0x0D, 0x0A, 0x1A,
          0x0A, 0x0A, 0x0D, 0x0D, 0x0A, 0x1A, 0x1A, 0x0A, 0x0D, 0x0A, 0x0A, 0x1A, 0x0D,
          0x0A, 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0x0D, 0x0A, 0x1A, 0x0A}}}},
      // Bits 101, a block marker, 131 bits from 0xCAFEBABE on, a block marker, 140
      // bits from 0x0F1E2D3C on, a block marker and 60 bits, cut there.
      {"blocks three bits off the byte grid, the last one cut off",
       "damaged.slv",
       {0xa6, 0x28, 0x2b, 0x24, 0xca, 0x6b, 0x39, 0x5f, 0xd7, 0x57, 0xc3, 0x8e, 0x38, 0xe3, 0x8e,
        0x38, 0xe3, 0x8e, 0x38, 0xe3, 0x8e, 0x38, 0xe0, 0xc5, 0x05, 0x64, 0x99, 0x4d, 0x64, 0x3c,
        0x78, 0xb4, 0xf2, 0x10, 0x84, 0x21, 0x08, 0x42, 0x10, 0x84, 0x21, 0x08, 0x42, 0x10, 0x84,
        0x21, 0x0c, 0x50, 0x56, 0x49, 0x94, 0xd6, 0x7f, 0xff, 0xff, 0xff, 0xd5, 0x55, 0x55, 0x54},
       "selvmend: searching for block boundaries ...\n"
       "   block 1 runs from 51 to 181\n"
       "   block 2 runs from 230 to 369\n"
       "   block 3 runs from 418 to 479 (incomplete)\n"
       "selvmend: splitting into blocks\n"
       "   writing block 1 to `rec0001damaged.slv' ...\n"
       "   writing block 2 to `rec0002damaged.slv' ...\n"
       "selvmend: finished\n",
       {{"rec0001damaged.slv",
         {0x53, 0x56, 0x68, 0x39, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0xca, 0xfe, 0xba,
          0xbe, 0x1c, 0x71, 0xc7, 0x1c, 0x71, 0xc7, 0x1c, 0x71, 0xc7, 0x1c, 0x71, 0xc7,
          0x02, 0xee, 0x48, 0xa7, 0x0a, 0x12, 0x19, 0x5f, 0xd7, 0x57, 0xc0}},
        {"rec0002damaged.slv",
         {0x53, 0x56, 0x68, 0x39, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0x0f, 0x1e, 0x2d,
          0x3c, 0x84, 0x21, 0x08, 0x42, 0x10, 0x84, 0x21, 0x08, 0x42, 0x10, 0x84, 0x21,
          0x08, 0x41, 0x77, 0x24, 0x53, 0x85, 0x09, 0x00, 0xf1, 0xe2, 0xd3, 0xc0}}}},
  };
  for (const Fixture &f : fixtures) {
    TempDir dir;
    std::string input_dir = dir.path;
    size_t slash = f.input_name.rfind('/');
    if (slash != std::string::npos) {
      input_dir = dir / f.input_name.substr(0, slash);
      ASSERT_TRUE(make_directory(input_dir));
    }
    write_file(dir / f.input_name, f.input);
    ToolRun run = run_tool({f.input_name}, dir.path);
    EXPECT_EQ(run.status, 0) << f.what;
    EXPECT_EQ(run.err, BANNER + f.listing) << f.what;
    EXPECT_EQ(run.out, "") << f.what;
    auto files = files_in(input_dir);
    files.erase(f.input_name.substr(slash == std::string::npos ? 0 : slash + 1));
    EXPECT_EQ(files, f.outputs) << f.what;
  }
}

// A program name and input names whose control bytes would act on a
// terminal, with the form the messages must show them in: each such byte as
// a backslash and three octal digits, every other byte as it is.
const std::string HOSTILE_PROGRAM = "./sel\x1b]0;owned\avmend";
const std::string SHOWN_PROGRAM = "./sel\\033]0;owned\\007vmend";

// An input name in two parts, so that output names can be made from it: the
// directory part, which keeps its place, and the rest, after the number.
struct HostileName {
  std::string folder, base, shown_folder, shown_base;
  std::string name() const { return folder + base; }
  std::string shown() const { return shown_folder + shown_base; }
  std::string output(int number) const { return folder + "rec000" + std::to_string(number) + base; }
  std::string shown_output(int number) const {
    return shown_folder + "rec000" + std::to_string(number) + shown_base;
  }
};

// A name Windows allows as well: no byte below 0x20, but DEL.
const HostileName DELETE_NAME = {"", "rub\x7fout.slv", "", "rub\\177out.slv"};

const HostileName HOSTILE_NAMES[] = {
    // Erases the line above and prints a forged one in its place.
    {"", "x\x1b[1A\x1b[2K\rfake line.slv", "", "x\\033[1A\\033[2K\\015fake line.slv"},
    {"", "new\nline.slv", "", "new\\012line.slv"},
    {"", "tab\tbed.slv", "", "tab\\011bed.slv"},
    {"", "\x7f\x01.slv", "", "\\177\\001.slv"},
    // A backslash is a separator to the tool, and stays as it is.
    {"back\\", "slash\x1b.slv", "back\\", "slash\\033.slv"},
    // UTF-8 stays readable.
    {"", "d\xc3\xa5ta\x1b.slv", "", "d\xc3\xa5ta\\033.slv"},
    DELETE_NAME,
};

#ifdef _WIN32
// Windows keeps no byte below 0x20 in a file's name.
bool windows_can_name(const std::string &name) {
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}
#endif

// True when `text` holds no control byte but line ends and `allowed`.
bool only_line_ends_as_control(const std::string &text, const std::string &allowed = "") {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 || byte == 0x7f) && c != '\n' && allowed.find(c) == std::string::npos)
      return false;
  }
  return true;
}

// The listing and the writing lines show the names escaped, the files on
// disk carry them as given, and the model, which escapes on its own, agrees.
TEST(Names, AWholeRunShowsControlBytesEscapedAndWritesTheExactNames) {
  BuiltStream stream = build_stream({3000, 5000}, 35);
  for (const HostileName &n : HOSTILE_NAMES) {
#ifdef _WIN32
    if (!windows_can_name(n.name())) continue;
#endif
    TempDir dir;
    write_file(dir / n.name(), stream.bits.bytes);
    ToolRun run = run_tool({n.name()}, dir.path, HOSTILE_PROGRAM);
    EXPECT_EQ(run.status, 0) << n.shown();
    EXPECT_EQ(run.err, BANNER + SHOWN_PROGRAM + ": searching for block boundaries ...\n" +
                           block_line(1, stream.blocks[0].first, stream.blocks[0].second) +
                           block_line(2, stream.blocks[1].first, stream.blocks[1].second) +
                           SHOWN_PROGRAM + ": splitting into blocks\n" +
                           writing_line(1, n.shown_output(1)) + writing_line(2, n.shown_output(2)) +
                           SHOWN_PROGRAM + ": finished\n");
    EXPECT_TRUE(only_line_ends_as_control(run.err)) << n.shown();
    ReferenceRun expected = reference_run({HOSTILE_PROGRAM, n.name()}, stream.bits.bytes);
    EXPECT_EQ(run.err, expected.messages) << n.shown();
    std::map<std::string, std::vector<uint8_t>> files = {{n.name(), stream.bits.bytes}};
    for (const ReferenceOutput &output : expected.outputs) files[output.name] = output.bytes;
    ASSERT_EQ(files.size(), 3u) << n.shown();
    EXPECT_EQ(files.count(n.output(1)) + files.count(n.output(2)), 2u) << n.shown();
    EXPECT_EQ(files_in(dir.path), files) << n.shown();
  }
}

// The last of the separators in `name`, or npos: the tool splits at any.
size_t base_name_start(const std::string &name) {
  size_t last = name.find_last_of("/\\:");
  return last == std::string::npos ? 0 : last + 1;
}

// Names in other scripts, and on Windows its forms of path, end to end: the
// messages are the model's, and the files land in the directory the name
// leads to, named after the input.
TEST(Names, InputsNamedInAnyScriptOrPathFormAreRecoveredBesideThemselves) {
  BuiltStream stream = build_stream({3000, 5000}, 37);
  struct Case {
    const char *what;
    std::string folder;  // in the run's directory, holding the input
    std::function<std::string(const std::string &dir)> input;  // the argument
  };
  const auto relative = [](const std::string &name) {
    return [name](const std::string &) { return name; };
  };
  const Case cases[] = {
      {"Greek, in a Greek folder", "φάκελος", relative("φάκελος/ωμέγα.slv")},
      {"Cyrillic", "", relative("данные.slv")},
      {"CJK", "", relative("数据恢复.slv")},
#ifdef _WIN32
      {"backslashes", "sub/deeper", relative("sub\\deeper\\data.slv")},
      {"a drive letter and backslashes", "abs",
       [](const std::string &dir) {
         return fs::path(system_path(dir) / "abs" / "data.slv").u8string();
       }},
      {"a drive letter and slashes", "fwd",
       [](const std::string &dir) {
         return fs::path(system_path(dir) / "fwd" / "data.slv").generic_u8string();
       }},
      {"a drive letter without a directory", "",
       [](const std::string &dir) { return dir.substr(0, 2) + "data.slv"; }},
#endif
  };
  for (const Case &c : cases) {
    TempDir dir;
    const std::string folder = c.folder.empty() ? dir.path : dir / c.folder;
    if (!c.folder.empty()) {
      ASSERT_TRUE(fs::create_directories(system_path(folder))) << c.what;
    }
    const std::string input = c.input(dir.path);
    write_file(folder + "/" + input.substr(base_name_start(input)), stream.bits.bytes);
    ToolRun run = run_tool({input}, dir.path);
    ReferenceRun expected = reference_run({"selvmend", input}, stream.bits.bytes);
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.err, expected.messages) << c.what;
    std::map<std::string, std::vector<uint8_t>> files = {
        {input.substr(base_name_start(input)), stream.bits.bytes}};
    for (const ReferenceOutput &output : expected.outputs)
      files[output.name.substr(base_name_start(output.name))] = output.bytes;
    ASSERT_EQ(files.size(), 3u) << c.what;
    EXPECT_EQ(files_in(folder), files) << c.what;
  }
}

// The input's name as the seams below reach it, and the reads done so far.
std::string seam_input;
bool scan_read_to_end;
bool extraction_read;

// Runs `change` on the input once the scan has read all of it, or, with
// at_extraction, just before the extraction's first read.
template <void (*change)(), bool at_extraction>
ptrdiff_t read_then_change(int file, void *buffer, size_t size) {
  if (at_extraction && scan_read_to_end && !extraction_read) {
    extraction_read = true;
    change();
  }
  ptrdiff_t got = read_file(file, buffer, size);
  if (got == 0 && !scan_read_to_end) {
    scan_read_to_end = true;
    if (!at_extraction) change();
  }
  return got;
}

void grow_input() {
  std::error_code ignored;
  fs::resize_file(system_path(seam_input), 100000, ignored);
}
void remove_input() {
  std::error_code ignored;
  fs::remove(system_path(seam_input), ignored);
}
void cut_input() {
  std::error_code ignored;
  fs::resize_file(system_path(seam_input), 100, ignored);
}

// Every report that names the program or a file, in a run as `HOSTILE_PROGRAM`
// on an input whose name would rewrite the screen (on Windows, one with the
// only control byte its names allow).
TEST(Names, EveryReportShowsControlBytesEscaped) {
#ifdef _WIN32
  const HostileName &n = DELETE_NAME;
#else
  const HostileName &n = HOSTILE_NAMES[0];
#endif
  const std::string &p = SHOWN_PROGRAM;
  // The first file fits under the size limit below, and so does standard error.
  BuiltStream stream = build_stream({12000, 30000}, 36);
  const std::string listing = p + ": searching for block boundaries ...\n" +
                              block_line(1, stream.blocks[0].first, stream.blocks[0].second) +
                              block_line(2, stream.blocks[1].first, stream.blocks[1].second) + p +
                              ": splitting into blocks\n";
  const std::string incomplete = p + ": warning: output file(s) may be incomplete.\n";
  struct Case {
    const char *what;
    std::vector<std::string> args;
    enum { nothing, stream, noise, fifo, folder, stream_and_folder, many } input;
    std::function<void()> before;  // seams and limits, in the run's process
    std::string after_banner;  // everything, or with `ending`, how it ends
    bool ending;
  };
  const auto seam = [](ptrdiff_t (*read_seam)(int, void *, size_t)) {
    return [read_seam] {
      scan_read_to_end = extraction_read = false;
      channel_read = read_seam;
    };
  };
  const std::vector<Case> cases = {
      {"usage",
       {},
       Case::nothing,
       {},
       p + ": usage is `" + p +
           " damaged_file_name'.\n\trestrictions on size of recovered file: None\n",
       false},
      {"too long",
       {std::string(240, '\x1b')},
       Case::nothing,
       {},
       p + ": supplied filename is suspiciously (>= 240 chars) long.  Bye!\n",
       false},
      {"can't read",
       {n.name()},
       Case::nothing,
       {},
       p + ": can't read `" + n.shown() + "'\n",
       false},
#ifndef _WIN32
      {"a pipe",
       {n.name()},
       Case::fifo,
       {},
       p + ": can't read `" + n.shown() +
           "' twice: it is a pipe or a socket; save it to a file first.\n",
       false},
#endif
      {"no block",
       {n.name()},
       Case::noise,
       {},
       p + ": searching for block boundaries ...\n" + p +
           ": sorry, I couldn't find any block boundaries.\n",
       false},
      {"read failure",
       {n.name()},
       Case::folder,
       {},
       p + ": searching for block boundaries ...\n" + p + ": I/O error reading `" + n.shown() +
           "', possible reason follows.\n" + p + ": Is a directory\n" + incomplete,
       false},
      {"can't open",
       {n.name()},
       Case::stream,
       seam(read_then_change<remove_input, false>),
       listing + p + ": can't open `" + n.shown() + "'\n",
       false},
      {"changed",
       {n.name()},
       Case::stream,
       seam(read_then_change<grow_input, false>),
       listing + p + ": `" + n.shown() + "' changed after it was scanned; no block was written.\n",
       false},
      {"ended early",
       {n.name()},
       Case::stream,
       seam(read_then_change<cut_input, true>),
       listing + writing_line(1, n.shown_output(1)) + p + ": `" + n.shown() +
           "' ended before block 1 was complete; was it changed during the run?\n" + incomplete,
       false},
      {"can't write",
       {n.name()},
       Case::stream_and_folder,
       {},
       listing + writing_line(1, n.shown_output(1)) + p + ": can't write `" + n.shown_output(1) +
           "'\n",
       false},
#ifndef _WIN32
      {"write failure",
       {n.name()},
       Case::stream,
       file_size_limit(2000),
       listing + writing_line(1, n.shown_output(1)) + writing_line(2, n.shown_output(2)) + p +
           ": File too large\n" + incomplete,
       false},
#endif
      {"full disk",
       {n.name()},
       Case::stream,
       [] {
         disk_room = 2000;
         channel_write = write_to_small_disk;
       },
       listing + writing_line(1, n.shown_output(1)) + writing_line(2, n.shown_output(2)) + p +
           ": No space left on device\n" + incomplete,
       false},
      {"no memory",
       {n.name()},
       Case::stream,
       [] {
         static int allocations;
         // The scan's channel and the extraction's, then the first output's.
         channel_allocate = [](size_t size) -> void * {
           return ++allocations > 2 ? nullptr : malloc(size);
         };
       },
       listing + writing_line(1, n.shown_output(1)) + p + ": malloc failed on request for " +
           std::to_string(sizeof(BitChannel)) + " bytes.\n" + incomplete,
       false},
      {"block limit",
       {n.name()},
       Case::many,
       {},
       p + ": `" + n.shown() + "' appears to contain more than " +
           std::to_string(SV_MAX_HANDLED_BLOCKS) + " blocks\n" + p +
           ": and cannot be handled.  To fix, increase\n" + p +
           ": SV_MAX_HANDLED_BLOCKS in selvmend, and recompile.\n",
       true},
  };
  for (const Case &c : cases) {
    TempDir dir;
    seam_input = dir / n.name();
    if (c.input == Case::stream || c.input == Case::stream_and_folder)
      write_file(seam_input, stream.bits.bytes);
    if (c.input == Case::stream_and_folder) make_directory(dir / n.output(1));
    if (c.input == Case::noise) write_file(seam_input, std::vector<uint8_t>(1000, 0x55));
#ifndef _WIN32
    if (c.input == Case::fifo) mkfifo(seam_input.c_str(), 0644);
#endif
    if (c.input == Case::folder) make_directory(seam_input);
    if (c.input == Case::many) write_file(seam_input, too_many_markers().bytes);
    ToolRun run = run_in_process(dir.path, c.args, c.before, HOSTILE_PROGRAM);
    EXPECT_EQ(run.status, 1) << c.what;
    if (c.ending)
      EXPECT_TRUE(EndsWith(run.err, c.after_banner)) << c.what;
    else
      EXPECT_EQ(run.err, BANNER + c.after_banner) << c.what;
    EXPECT_TRUE(only_line_ends_as_control(run.err, "\t")) << c.what;
  }
}

}  // namespace
