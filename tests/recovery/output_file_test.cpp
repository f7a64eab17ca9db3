// SPDX-License-Identifier: MIT
// Creating an output: what sits at its name is replaced, never written through; the input never.
#include "recovery/output_file.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "run_context.h"
#include "run_tool.h"
#include "stream_builder.h"

namespace {

namespace fs = std::filesystem;

const std::vector<uint8_t> INPUT = {'i', 'n'}, OLDER = {'o', 'l', 'd'}, NEW = {'n', 'e', 'w'};

fs::file_type type_at(const std::string &path) {
  std::error_code error;
  return fs::symlink_status(system_path(path), error).type();
}

bool is_regular(const std::string &path) { return type_at(path) == fs::file_type::regular; }

void hard_link(const std::string &file, const std::string &name) {
  std::error_code error;
  fs::create_hard_link(system_path(file), system_path(name), error);
  EXPECT_FALSE(error) << name << ": " << error.message();
}

// Creates `name` in dir (as the extraction would for in.slv) and writes NEW
// to it, in a child that a blocking open cannot hang for long, under `mask`
// as its umask (POSIX's alone). Status 0 when the file was made, 2 when
// creation was refused.
int create_and_write(const TempDir &dir, const std::string &name, unsigned mask = 022) {
  FileIdentity input;
  if (!identify_name((dir / "in.slv").c_str(), true, &input)) return -1;
  return run_in_child([&] {
#ifdef _WIN32
           (void)mask;
#else
           alarm(10);
           umask(mask);
#endif
           snprintf(output_path, NAME_BUFFER_SIZE, "%s", (dir / name).c_str());
           int file = create_output_file(input);
           if (file < 0) return 2;
           bool written =
               write_file(file, NEW.data(), NEW.size()) == static_cast<ptrdiff_t>(NEW.size());
           return close_file(file) && written ? 0 : 3;
         })
      .status;
}

struct Planted {
  const char *what;
  std::function<void(const TempDir &dir, const TempDir &outside)> plant;
  std::function<void(const TempDir &dir, const TempDir &outside)> check;
};

// Whatever sits at the name goes, and a new file takes its place; nothing
// that the old entry led to is written.
TEST(OutputFile, ReplacesWhatSitsAtTheNameWithoutWritingThroughIt) {
  const Planted cases[] = {
      {"an older output with a second name",
       [](const TempDir &dir, const TempDir &) {
         write_file(dir / "rec0001in.slv", OLDER);
         hard_link(dir / "rec0001in.slv", dir / "copy");
       },
       [](const TempDir &dir, const TempDir &) { EXPECT_EQ(read_file(dir / "copy"), OLDER); }},
      {"a hard link of a file elsewhere",
       [](const TempDir &dir, const TempDir &outside) {
         write_file(outside / "victim", OLDER);
         hard_link(outside / "victim", dir / "rec0001in.slv");
       },
       [](const TempDir &, const TempDir &outside) {
         EXPECT_EQ(read_file(outside / "victim"), OLDER);
       }},
#ifndef _WIN32
      {"a symbolic link to a file elsewhere",
       [](const TempDir &dir, const TempDir &outside) {
         write_file(outside / "victim", OLDER);
         ASSERT_EQ(symlink((outside / "victim").c_str(), (dir / "rec0001in.slv").c_str()), 0);
       },
       [](const TempDir &, const TempDir &outside) {
         EXPECT_EQ(read_file(outside / "victim"), OLDER);
       }},
      {"a dangling symbolic link",
       [](const TempDir &dir, const TempDir &outside) {
         ASSERT_EQ(symlink((outside / "made").c_str(), (dir / "rec0001in.slv").c_str()), 0);
       },
       [](const TempDir &, const TempDir &outside) {
         EXPECT_FALSE(name_exists(outside / "made"));
       }},
      {"a symbolic link to a directory",
       [](const TempDir &dir, const TempDir &outside) {
         ASSERT_EQ(symlink(outside.path.c_str(), (dir / "rec0001in.slv").c_str()), 0);
       },
       [](const TempDir &, const TempDir &outside) {
         EXPECT_TRUE(files_in(outside.path).empty());
       }},
      {"a FIFO",
       [](const TempDir &dir, const TempDir &) { mkfifo((dir / "rec0001in.slv").c_str(), 0644); },
       [](const TempDir &, const TempDir &) {}},
#endif
  };
  for (const Planted &c : cases) {
    TempDir dir, outside;
    write_file(dir / "in.slv", INPUT);
    c.plant(dir, outside);
    EXPECT_EQ(create_and_write(dir, "rec0001in.slv"), 0) << c.what;
    EXPECT_TRUE(is_regular(dir / "rec0001in.slv")) << c.what;
    EXPECT_EQ(read_file(dir / "rec0001in.slv"), NEW) << c.what;
    c.check(dir, outside);
    EXPECT_EQ(read_file(dir / "in.slv"), INPUT) << c.what;
  }
}

#ifndef _WIN32
// A new file may be read and written by all that the umask allows, as the
// manual says; under the usual 022 alone a fixed 0644 would look the same.
TEST(OutputFile, CreatesFilesWithTheModesTheUmaskLeaves) {
  for (mode_t mask : {0000, 0002, 0022, 0027, 0077}) {
    TempDir dir;
    write_file(dir / "in.slv", INPUT);
    ASSERT_EQ(create_and_write(dir, "rec0001in.slv", mask), 0) << std::oct << mask;
    struct stat made;
    ASSERT_EQ(stat((dir / "rec0001in.slv").c_str(), &made), 0) << std::oct << mask;
    EXPECT_EQ(made.st_mode & 07777, 0666 & ~mask) << "umask " << std::oct << mask;
  }
}
#endif

// Two output names that are one file: writing the second must not replace
// what the first received.
TEST(OutputFile, KeepsOutputsApartThatWereHardLinksOfOneFile) {
  TempDir dir;
  write_file(dir / "in.slv", INPUT);
  write_file(dir / "rec0001in.slv", OLDER);
  hard_link(dir / "rec0001in.slv", dir / "rec0003in.slv");
  ASSERT_EQ(create_and_write(dir, "rec0001in.slv"), 0);
  write_file(dir / "rec0001in.slv", {'1'});
  ASSERT_EQ(create_and_write(dir, "rec0003in.slv"), 0);
  EXPECT_EQ(read_file(dir / "rec0001in.slv"), std::vector<uint8_t>{'1'});
  EXPECT_EQ(read_file(dir / "rec0003in.slv"), NEW);
}

// The input under an output's name, in either direction, and a name that
// cannot be removed: refused, and nothing at the name changes.
TEST(OutputFile, RefusesTheInputAndNamesThatCannotBeRemoved) {
  struct Case {
    const char *what;
    std::function<void(const TempDir &dir)> plant;
  };
  const Case cases[] = {
#ifndef _WIN32
      {"a symbolic link to the input",
       [](const TempDir &dir) {
         ASSERT_EQ(symlink("in.slv", (dir / "rec0001in.slv").c_str()), 0);
       }},
      {"a chain of links to the input",
       [](const TempDir &dir) {
         ASSERT_EQ(symlink("in.slv", (dir / "hop").c_str()), 0);
         ASSERT_EQ(symlink("hop", (dir / "rec0001in.slv").c_str()), 0);
       }},
      {"the file the input links to",
       [](const TempDir &dir) {
         rename((dir / "in.slv").c_str(), (dir / "rec0001in.slv").c_str());
         ASSERT_EQ(symlink("rec0001in.slv", (dir / "in.slv").c_str()), 0);
       }},
#endif
      {"a hard link of the input",
       [](const TempDir &dir) { hard_link(dir / "in.slv", dir / "rec0001in.slv"); }},
      {"a directory", [](const TempDir &dir) { make_directory(dir / "rec0001in.slv"); }},
  };
  for (const Case &c : cases) {
    TempDir dir;
    write_file(dir / "in.slv", INPUT);
    c.plant(dir);
    uint64_t before = file_number_of(dir / "rec0001in.slv");
    ASSERT_NE(before, 0u) << c.what;
    EXPECT_EQ(create_and_write(dir, "rec0001in.slv"), 2) << c.what;
    EXPECT_EQ(file_number_of(dir / "rec0001in.slv"), before) << c.what;
    if (type_at(dir / "rec0001in.slv") != fs::file_type::directory) {
      EXPECT_EQ(read_file(dir / "rec0001in.slv"), INPUT) << c.what;
    }
  }
}

}  // namespace
