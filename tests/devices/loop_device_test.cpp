// SPDX-License-Identifier: MIT
// Salvages from real block devices: Linux loop devices over image files,
// some of them partitioned, some holding a mounted file system. They need
// root and loop devices, and skip without them, except under CI, which
// has both and must not pass by skipping.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "expected_text.h"
#include "recovery/extract.h"
#include "recovery/scan.h"
#include "reference_model.h"
#include "run_context.h"
#include "run_tool.h"
#include "stream_builder.h"

namespace {

constexpr uint64_t MIB = 1024 * 1024;
constexpr uint64_t SECTOR = 512;

// Why the tests cannot run here, with `tools` as well; empty when they can.
std::string missing_requirement(const std::string &tools) {
  if (geteuid() != 0) return "loop devices need root";
  if (access("/dev/loop-control", F_OK) != 0) return "no /dev/loop-control: no loop devices";
  std::string all = "losetup mkfs.ext2 mount umount " + tools;
  if (system(("command -v " + all + " >/dev/null 2>&1").c_str()) != 0)
    return "one of " + all + " is missing";
  return "";
}

// Skips the test, saying why, where it cannot run, unless under CI.
#define REQUIRE_LOOP_DEVICES(tools)                                           \
  do {                                                                        \
    std::string missing = missing_requirement(tools);                         \
    if (!missing.empty()) {                                                   \
      if (getenv("CI") != nullptr && *getenv("CI") != '\0')                   \
        FAIL() << "CI must run the loop-device tests, but here: " << missing; \
      GTEST_SKIP() << missing;                                                \
    }                                                                         \
  } while (0)

// The first line a shell command prints; empty when it fails.
std::string output_of(const std::string &command) {
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char line[4096] = "";
  if (fgets(line, sizeof line, pipe) == nullptr) line[0] = '\0';
  if (pclose(pipe) != 0) return "";
  std::string text = line;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool succeeds(const std::string &command) {
  return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// An image file attached as a loop device, detached at the end.
struct LoopDevice {
  std::string name;  // /dev/loopN
  LoopDevice(const std::string &image, bool partitions) {
    name =
        output_of("losetup --find --show " + std::string(partitions ? "--partscan " : "") + image);
    // Where the kernel does not scan the table by itself, partx asks it to.
    if (partitions && !name.empty() && access((name + "p1").c_str(), F_OK) != 0)
      succeeds("partx --add " + name);
  }
  ~LoopDevice() {
    if (name.empty()) return;
    succeeds("partx --delete " + name);
    succeeds("losetup --detach " + name);
  }
  LoopDevice(const LoopDevice &) = delete;
  LoopDevice &operator=(const LoopDevice &) = delete;
  std::string base() const { return name.substr(name.rfind('/') + 1); }
};

// A device's file system mounted at a fresh directory, unmounted at the end.
struct Mount {
  TempDir point;
  bool mounted;
  Mount(const std::string &device, const std::string &options = "")
      : mounted(succeeds("mount " + options + " " + device + " " + point.path)) {}
  ~Mount() {
    if (mounted) succeeds("umount " + point.path);
  }
  Mount(const Mount &) = delete;
  Mount &operator=(const Mount &) = delete;
};

// A damaged stream of three blocks, cut off in a fourth.
BitString sample_stream(uint64_t seed) {
  BuiltStream stream = build_stream({20000, 9000, 30000, 12000}, seed);
  BitString s = truncated(stream.bits, stream.blocks[3].first + 5000);
  pad_to_byte(s);
  return s;
}

// An image of `size` bytes with `bytes` at `offset`.
void write_image(const std::string &path, uint64_t size, uint64_t offset,
                 const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> image(size, 0);
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<ptrdiff_t>(offset));
  write_file(path, image);
}

void put_bytes(const std::string &path, uint64_t offset, const std::vector<uint8_t> &bytes) {
  FILE *file = fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(fseek(file, static_cast<long>(offset), SEEK_SET), 0);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  ASSERT_EQ(fclose(file), 0);
}

std::vector<uint8_t> bytes_of(const std::string &path, uint64_t offset, uint64_t size) {
  std::vector<uint8_t> all = read_file(path);
  return {all.begin() + static_cast<ptrdiff_t>(offset),
          all.begin() + static_cast<ptrdiff_t>(offset + size)};
}

// A disk of `size` bytes with an MBR of two partitions, in sectors
// [2048, 2048 + first) and [2048 + first, end).
void write_partitioned_image(const std::string &path, uint64_t size, uint64_t first_sectors) {
  std::vector<uint8_t> image(size, 0);
  auto entry = [&](int index, uint32_t start, uint32_t count) {
    uint8_t *e = &image[446 + 16 * index];
    e[4] = 0x83;  // a Linux file system
    for (int i = 0; i < 4; i++) {
      e[8 + i] = static_cast<uint8_t>(start >> (8 * i));
      e[12 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
  };
  auto sectors = static_cast<uint32_t>(size / SECTOR);
  entry(0, 2048, static_cast<uint32_t>(first_sectors));
  entry(1, static_cast<uint32_t>(2048 + first_sectors),
        static_cast<uint32_t>(sectors - 2048 - first_sectors));
  image[510] = 0x55;
  image[511] = 0xaa;
  write_file(path, image);
}

// What the tool must write for the device named `name` holding `contents`.
void expect_outputs(const std::string &dir, const std::string &name,
                    const std::vector<uint8_t> &contents, const ToolRun &run) {
  ReferenceRun expected = reference_run({"selvmend", name}, contents);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, expected.messages);
  auto files = files_in(dir);
  ASSERT_FALSE(expected.outputs.empty());
  for (const ReferenceOutput &output : expected.outputs)
    EXPECT_EQ(files[output.name], output.bytes) << output.name;
}

bool anything_in_dev_named(const std::string &name) {
  return !output_of("ls /dev | grep -F -- '" + name + ".slv'").empty();
}

TEST(LoopDevices, ABlockDevicesOutputsGoToTheCurrentDirectoryAndNoneToDev) {
  REQUIRE_LOOP_DEVICES("");
  TempDir images, here, elsewhere;
  BitString stream = sample_stream(41);
  write_image(images / "disk.img", 2 * MIB, 300 * SECTOR + 3, stream.bytes);
  LoopDevice loop(images / "disk.img", false);
  ASSERT_FALSE(loop.name.empty());
  std::vector<uint8_t> contents = read_file(images / "disk.img");

  ToolRun run = run_tool({loop.name}, here.path);
  expect_outputs(here.path, loop.base(), contents, run);
  EXPECT_FALSE(anything_in_dev_named(loop.base()));

  // Through a link elsewhere, as the README suggests for a device: the
  // outputs are named after the link and made here, not beside it.
  ASSERT_EQ(symlink(loop.name.c_str(), (elsewhere / "card").c_str()), 0);
  TempDir other;
  run = run_tool({elsewhere / "card"}, other.path);
  expect_outputs(other.path, "card", contents, run);
  EXPECT_EQ(files_in(elsewhere.path).size(), 0u);
}

// The device holding the current directory's file system: refused before
// it is scanned, also through a link, and nothing is made there.
TEST(LoopDevices, RefusesTheDeviceTheCurrentDirectoryLiesOn) {
  REQUIRE_LOOP_DEVICES("");
  TempDir images;
  ASSERT_TRUE(succeeds("truncate -s 4M " + images / "fs.img") &&
              succeeds("mkfs.ext2 -q -F " + images / "fs.img"));
  // A damaged file in the free space of the file system, as a deleted one
  // leaves it: the tool's own outputs would land on those very blocks.
  std::vector<uint8_t> damaged = sample_stream(42).bytes;
  put_bytes(images / "fs.img", 3 * MIB, damaged);
  LoopDevice loop(images / "fs.img", false);
  ASSERT_FALSE(loop.name.empty());
  Mount mount(loop.name);
  ASSERT_TRUE(mount.mounted);
  ASSERT_EQ(symlink(loop.name.c_str(), (mount.point / "link").c_str()), 0);
  const std::string refusal =
      "selvmend: won't write the blocks of `%s' into the current "
      "directory: it lies on that very device, whose sectors they would "
      "overwrite. Run it from a directory on another disk.\n";
  for (const std::string &input : {loop.name, std::string("link")}) {
    ToolRun run = run_tool({input}, mount.point.path);
    EXPECT_EQ(run.status, 1) << input;
    char expected[512];
    snprintf(expected, sizeof expected, refusal.c_str(), input.c_str());
    EXPECT_EQ(run.err, BANNER + expected);
    EXPECT_EQ(files_in(mount.point.path).size(), 0u) << input;
  }
  ASSERT_TRUE(succeeds("umount " + mount.point.path));
  mount.mounted = false;
  EXPECT_TRUE(bytes_of(images / "fs.img", 3 * MIB, damaged.size()) == damaged);
}

// File systems whose st_dev names no block device: a btrfs subvolume, and
// an overlay whose upper directory lies on the device. The mount tells.
TEST(LoopDevices, RefusesTheDeviceUnderABtrfsSubvolumeAndUnderAnOverlay) {
  REQUIRE_LOOP_DEVICES("mkfs.btrfs btrfs");
  TempDir images;
  ASSERT_TRUE(succeeds("truncate -s 128M " + images / "btrfs.img") &&
              succeeds("mkfs.btrfs -q " + images / "btrfs.img"));
  LoopDevice loop(images / "btrfs.img", false);
  ASSERT_FALSE(loop.name.empty());
  Mount mount(loop.name);
  ASSERT_TRUE(mount.mounted);
  std::string subvolume = mount.point / "salvage";
  ASSERT_TRUE(succeeds("btrfs subvolume create " + subvolume));
  struct stat at;
  ASSERT_EQ(stat(subvolume.c_str(), &at), 0);
  ASSERT_EQ(access(("/sys/dev/block/" + std::to_string(major(at.st_dev)) + ":" +
                    std::to_string(minor(at.st_dev)))
                       .c_str(),
                   F_OK),
            -1)
      << "a subvolume's st_dev names no block device";

  TempDir lower;
  ASSERT_TRUE(make_directory(mount.point / "upper") && make_directory(mount.point / "work"));
  Mount overlay("-t overlay overlay", "-o lowerdir=" + lower.path +
                                          ",upperdir=" + (mount.point / "upper") +
                                          ",workdir=" + (mount.point / "work"));
  ASSERT_TRUE(overlay.mounted);
  for (const std::string &dir : {subvolume, overlay.point.path}) {
    ToolRun run = run_tool({loop.name}, dir);
    EXPECT_EQ(run.status, 1) << dir;
    EXPECT_NE(run.err.find("won't write the blocks of `" + loop.name + "'"), std::string::npos)
        << dir << ": " << run.err;
  }
}

// A whole disk is refused from a directory on one of its partitions, and
// another partition of it is salvaged from there.
TEST(LoopDevices, RefusesTheWholeDiskOfThePartitionAndSalvagesAnotherPartition) {
  REQUIRE_LOOP_DEVICES("");
  TempDir images;
  constexpr uint64_t FIRST_SECTORS = 2048;  // 1 MiB
  write_partitioned_image(images / "disk.img", 4 * MIB, FIRST_SECTORS);
  BitString stream = sample_stream(43);
  put_bytes(images / "disk.img", 2048 * SECTOR + 7 * SECTOR + 5, stream.bytes);
  LoopDevice disk(images / "disk.img", true);
  ASSERT_FALSE(disk.name.empty());
  std::string first = disk.name + "p1", second = disk.name + "p2";
  ASSERT_EQ(access(second.c_str(), F_OK), 0) << "the kernel gave the disk no partitions";
  ASSERT_TRUE(succeeds("mkfs.ext2 -q -F " + second));
  Mount mount(second);
  ASSERT_TRUE(mount.mounted);

  for (const std::string &refused : {disk.name, second}) {
    ToolRun run = run_tool({refused}, mount.point.path);
    EXPECT_EQ(run.status, 1) << refused;
    EXPECT_NE(run.err.find("won't write the blocks of `" + refused + "'"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find(SEARCHING), std::string::npos);
  }
  ToolRun run = run_tool({first}, mount.point.path);
  expect_outputs(mount.point.path, disk.base() + "p1",
                 bytes_of(images / "disk.img", 2048 * SECTOR, FIRST_SECTORS * SECTOR), run);
}

// A directory that takes no new file ends a device's run before the scan,
// with the report the first output would have had.
TEST(LoopDevices, AReadOnlyDirectoryIsToldBeforeTheScan) {
  REQUIRE_LOOP_DEVICES("");
  TempDir images;
  write_image(images / "disk.img", 1 * MIB, 4096, sample_stream(44).bytes);
  ASSERT_TRUE(succeeds("truncate -s 1M " + images / "fs.img") &&
              succeeds("mkfs.ext2 -q -F " + images / "fs.img"));
  LoopDevice loop(images / "disk.img", false), fs(images / "fs.img", false);
  ASSERT_FALSE(loop.name.empty() || fs.name.empty());
  Mount mount(fs.name, "-o ro");
  ASSERT_TRUE(mount.mounted);
  ToolRun run = run_tool({loop.name}, mount.point.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, BANNER + "selvmend: can't write `rec0001" + loop.base() + ".slv'\n");
}

// A device grown between the two passes is refused as a changed file is.
TEST(LoopDevices, ADeviceResizedBetweenThePassesIsRefused) {
  REQUIRE_LOOP_DEVICES("");
  TempDir images, here;
  write_image(images / "disk.img", 1 * MIB, 1000, sample_stream(45).bytes);
  LoopDevice loop(images / "disk.img", false);
  ASSERT_FALSE(loop.name.empty());
  ToolRun run = run_in_child([&] {
    if (!enter_directory(here.path)) return 2;
    snprintf(program_name, NAME_BUFFER_SIZE, "selvmend");
    snprintf(input_path, NAME_BUFFER_SIZE, "%s", loop.name.c_str());
    scan();
    if (!succeeds("truncate -s 2M " + images / "disk.img") ||
        !succeeds("losetup --set-capacity " + loop.name))
      return 3;
    extract();
    return 0;
  });
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("selvmend: `" + loop.name + "' changed after it was scanned"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(files_in(here.path).size(), 0u);
}

// The second pass reads the blocks it writes, not the whole device: on a
// device whose blocks sit at its end, counted by the device itself (its
// sectors read, /sys/block/NAME/stat) with its cache dropped after the scan.
TEST(LoopDevices, TheSecondPassReadsLittleMoreThanTheBlocks) {
  REQUIRE_LOOP_DEVICES("blockdev");
  TempDir images, here;
  constexpr uint64_t SIZE = 64 * MIB;
  BitString stream = sample_stream(46);
  uint64_t offset = SIZE - MIB;
  ASSERT_TRUE(succeeds("truncate -s 64M " + images / "disk.img"));
  put_bytes(images / "disk.img", offset, stream.bytes);
  LoopDevice loop(images / "disk.img", false);
  ASSERT_FALSE(loop.name.empty());
  std::string stat_file = "/sys/block/" + loop.base() + "/stat";
  ToolRun run = run_in_child([&] {
    if (!enter_directory(here.path)) return 2;
    snprintf(program_name, NAME_BUFFER_SIZE, "selvmend");
    snprintf(input_path, NAME_BUFFER_SIZE, "%s", loop.name.c_str());
    scan();
    if (!succeeds("blockdev --flushbufs " + loop.name)) return 3;
    std::string before = output_of("awk '{print $3}' " + stat_file);
    extract();
    std::string after = output_of("awk '{print $3}' " + stat_file);
    printf("%s %s\n", before.c_str(), after.c_str());
    return 0;
  });
  ASSERT_EQ(run.status, 0) << run.err;
  unsigned long long before = 0, after = 0;
  ASSERT_EQ(sscanf(run.out.c_str(), "%llu %llu", &before, &after), 2) << run.out;
  uint64_t read = (after - before) * SECTOR;
  // The blocks take 8 KiB; reads come in the tool's and the kernel's steps
  // (256 KiB here), far below the 64 MiB of the device.
  EXPECT_LE(read, 2 * MIB) << read << " bytes read by the second pass";
  EXPECT_GE(read, stream.bytes.size() / 2);
}

}  // namespace
