// SPDX-License-Identifier: MIT
// The names of the recovered files, from the input's name and the block number.
#include "recovery/output_names.h"

#include <gtest/gtest.h>
#include <string>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "recovery/input_file.h"
#include "run_context.h"
#include "run_tool.h"
#include "stream_builder.h"

namespace {

long name_max;
std::string asked;  // the directory the last question was about
long fixed_name_max(const char *directory) {
  asked = directory;
  return name_max;
}

// Names are built against a stated file-system limit, restored afterwards.
class OutputNames : public ::testing::Test {
 protected:
  void TearDown() override { name_max_of = real_name_max; }
  long (*real_name_max)(const char *) = name_max_of;
};

std::string name_for(const std::string &input, int block_number, long max) {
  name_max = max;
  name_max_of = fixed_name_max;
  snprintf(input_path, NAME_BUFFER_SIZE, "%s", input.c_str());
  split_input_name();
  make_output_name(block_number);
  return output_path;
}

struct NameCase {
  const char *input;
  int block;
  long name_max;
  const char *expected;
};

TEST_F(OutputNames, PutTheNumberBeforeTheBaseNameAndKeepTheDirectory) {
  const NameCase cases[] = {
      {"damaged.slv", 1, 255, "rec0001damaged.slv"},
      {"damaged.slv", 2, 255, "rec0002damaged.slv"},
      {"backup/data.slv", 1, 255, "backup/rec0001data.slv"},
      {"C:\\backup\\data.slv", 1, 255, "C:\\backup\\rec0001data.slv"},
      {"A:data.slv", 1, 255, "A:rec0001data.slv"},
      {"/data.slv", 1, 255, "/rec0001data.slv"},
      {"a/b\\c:d.slv", 1, 255, "a/b\\c:rec0001d.slv"},
      {"notes.txt", 1, 255, "rec0001notes.txt.slv"},
      {"DATA.SLV", 1, 255, "rec0001DATA.SLV.slv"},
      {"x.slv.gz", 1, 255, "rec0001x.slv.gz.slv"},
      {".slv", 1, 255, "rec0001.slv"},
      {"my dir/my  file.slv", 7, 255, "my dir/rec0007my  file.slv"},
      {"damaged.slv", 123, 255, "rec0123damaged.slv"},
      {"damaged.slv", 9999, 255, "rec9999damaged.slv"},
      {"damaged.slv", 12345, 255, "rec12345damaged.slv"},
      {"damaged.slv", 49999, 255, "rec49999damaged.slv"},
      // File systems of 8.3 names get the short prefix, and so does one
      // that cannot say what it allows.
      {"DATA.SLV", 1, 12, "r0001DATA.SLV.slv"},
      {"d/data.slv", 42, 8, "d/r0042data.slv"},
      {"data.slv", 1, 13, "rec0001data.slv"},
      {"data.slv", 1, -1, "r0001data.slv"},
  };
  for (const NameCase &c : cases)
    EXPECT_EQ(name_for(c.input, c.block, c.name_max), c.expected)
        << c.input << " block " << c.block;
}

TEST_F(OutputNames, BuildEachNameAfreshAndFitTheLongestInput) {
  EXPECT_EQ(name_for("a-rather-long-name.txt", 12345, 255), "rec12345a-rather-long-name.txt.slv");
  EXPECT_EQ(name_for("a-rather-long-name.txt", 1, 255), "rec0001a-rather-long-name.txt.slv");

  std::string longest(MAX_INPUT_NAME_LENGTH - 1, 'n');
  std::string name = name_for(longest, 49999, 255);
  EXPECT_EQ(name, "rec49999" + longest + ".slv");
  EXPECT_LT(name.size(), size_t{NAME_BUFFER_SIZE});
}

// The outputs land beside the name given, so the question is about that
// directory, whatever the name leads to.
TEST_F(OutputNames, AskAboutTheDirectoryTheOutputsGoTo) {
  struct Case {
    const char *input;
    const char *directory;
  };
  const Case cases[] = {
      {"damaged.slv", "."},
      {"backup/data.slv", "backup/"},
      {"/data.slv", "/"},
      {"a/b/c/d.slv", "a/b/c/"},
#ifdef _WIN32
      // No file can be made beside a device: they go here.
      {"\\\\.\\PhysicalDrive1", "."},
      {"\\\\.\\X:", "."},
      {"\\\\?\\C:\\backup\\data.slv", "\\\\?\\C:\\backup\\"},
      {"A:data.slv", "A:."},
      {"C:\\backup\\data.slv", "C:\\backup\\"},
      {"C:/backup\\data.slv", "C:/backup\\"},
#else
      // Files in the current directory here, whose names hold : and \.
      {"A:data.slv", "."},
      {"C:\\backup\\data.slv", "."},
#endif
  };
  for (const Case &c : cases) {
    asked.clear();
    name_for(c.input, 1, 255);
    EXPECT_EQ(asked, c.directory) << c.input;
  }
}

// A device's outputs go to the current directory, named after the name's
// last component, in the form the current directory allows.
TEST_F(OutputNames, NameTheOutputsOfADeviceAfterIt) {
  struct Case {
    const char *input;
    FileKind kind;
    long name_max;
    const char *expected;
  };
  const Case cases[] = {
#ifdef _WIN32
      {"\\\\.\\PhysicalDrive1", FileKind::block_device, 255, "rec0001PhysicalDrive1.slv"},
      {"\\\\.\\X:", FileKind::block_device, 255, "rec0001X.slv"},
      {"\\\\.\\X:", FileKind::block_device, 12, "r0001X.slv"},
      // Named as a device, whatever it turns out to be.
      {"\\\\.\\disk.img", FileKind::regular, 255, "rec0001disk.img.slv"},
      {"images\\disk", FileKind::block_device, 255, "rec0001disk.slv"},
      {"images\\data.slv", FileKind::regular, 255, "images\\rec0001data.slv"},
#else
      {"/dev/sdb1", FileKind::block_device, 255, "rec0001sdb1.slv"},
      {"/dev/sdb1", FileKind::block_device, 12, "r0001sdb1.slv"},
      {"/dev/disk/by-id/usb-Card:0-part1", FileKind::block_device, 255,
       "rec0001usb-Card:0-part1.slv"},
      {"home/me/sda2", FileKind::block_device, 255, "rec0001sda2.slv"},
      {"/dev/ttyS0", FileKind::character_device, 255, "rec0001ttyS0.slv"},
      {"sdb", FileKind::block_device, 255, "rec0001sdb.slv"},
      // Only / separates names here.
      {"\\\\.\\X:", FileKind::block_device, 255, "rec0001\\\\.\\X:.slv"},
      {"images/disk.img", FileKind::regular, 255, "images/rec0001disk.img.slv"},
#endif
  };
  for (const Case &c : cases) {
    input_identity.kind = c.kind;
    EXPECT_EQ(name_for(c.input, 1, c.name_max), c.expected) << c.input;
#ifndef _WIN32
    EXPECT_EQ(asked, c.kind == FileKind::regular ? "images/" : ".") << c.input;
#endif
  }
  input_identity = FileIdentity{};
}

TEST(OutputNamesOnDisk, AskTheFileSystemOfTheDirectory) {
  TempDir dir;
  write_file(dir / "damaged.slv", {0});
  ToolRun run = run_in_child([&] {
    snprintf(input_path, NAME_BUFFER_SIZE, "%s", (dir / "damaged.slv").c_str());
    split_input_name();
    make_output_name(3);
    fputs(output_path, stdout);
    return 0;
  });
  EXPECT_EQ(run.out, dir / "rec0003damaged.slv");
}

#ifndef _WIN32
// A link whose file system cannot be asked about (here: it leads nowhere)
// still sits in a directory that can be: the long form is chosen. Asked of
// the link itself, the question fails and gives the short form.
TEST(OutputNamesOnDisk, AskTheLinksDirectoryNotWhereTheLinkLeads) {
  TempDir dir;
  ASSERT_EQ(symlink((dir / "gone/damaged.slv").c_str(), (dir / "link.slv").c_str()), 0);
  snprintf(input_path, NAME_BUFFER_SIZE, "%s", (dir / "link.slv").c_str());
  split_input_name();
  make_output_name(1);
  EXPECT_EQ(std::string(output_path), dir / "rec0001link.slv");
}
#endif

}  // namespace
