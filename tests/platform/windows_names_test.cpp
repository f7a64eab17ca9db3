// SPDX-License-Identifier: MIT
// Names on Windows that lead to no directory of their own: data streams,
// refused, and devices, whose blocks go to the current directory.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bit_channel.h"
#include "expected_text.h"
#include "platform/platform.h"
#include "reference_model.h"
#include "run_tool.h"
#include "selvmend.h"
#include "stream_builder.h"
#include "windows_capture.h"

namespace {

namespace fs = std::filesystem;

// Only a drive letter's colon belongs to a file's name; any other opens
// the name of one of its data streams.
TEST(WindowsNames, OnlyADriveLettersColonIsPartOfAFilesName) {
  const char *files[] = {
      "data.slv",
      "C:data.slv",
      "c:\\backup\\data.slv",
      "a:b.slv",
      "\\\\?\\C:\\x\\d.slv",
      "\\\\.\\X:",
      "//./X:",
      "\\??\\C:\\d.slv",
      "\\\\?\\UNC\\s\\x\\d",
      "\\\\server\\x\\d",
      "",
  };
  for (const char *name : files) EXPECT_FALSE(names_a_data_stream(name)) << name;
  const char *streams[] = {
      "data.slv:part", "C:\\backup\\data.slv:part", "C:data.slv:x",    "1:data.slv",
      "ab:data.slv",   "data.slv::$DATA",           ":data.slv",       "\\\\?\\C:\\d.slv:s",
      "\\\\.\\X::",    "\\\\server\\x\\d:s",        "dir\\C:data.slv",
  };
  for (const char *name : streams) EXPECT_TRUE(names_a_data_stream(name)) << name;
}

// The directory ends at the last `\` or `/`, or at a drive's colon; a
// stream's colon is part of the name.
TEST(WindowsNames, OnlyADriveLettersColonEndsADirectory) {
  struct Case {
    const char *path;
    const char *directory;
  };
  const Case cases[] = {
      {"data.slv", "."},
      {"C:data.slv", "C:."},
      {"C:\\data.slv", "C:\\"},
      {"C:/backup\\data.slv", "C:/backup\\"},
      {"\\\\?\\C:\\x\\data.slv", "\\\\?\\C:\\x\\"},
      {"data.slv:part", "."},
      {"backup\\data.slv:part", "backup\\"},
      {"ab:data.slv", "."},
  };
  for (const Case &c : cases) {
    char directory[300];
    directory_of(c.path, directory, sizeof directory);
    EXPECT_STREQ(directory, c.directory) << c.path;
  }
}

TEST(WindowsNames, DevicesAreNamedByTheirLastComponent) {
  struct Case {
    const char *path;
    bool is_disk;
    const char *component;  // null: not a device, the outputs go beside the name
  };
  const Case cases[] = {
      {"\\\\.\\PhysicalDrive1", false, "PhysicalDrive1"},
      {"\\\\.\\X:", false, "X"},
      {"//./X:", false, "X"},
      {"\\\\.\\C:\\backup\\data.slv", false, "data.slv"},
      {"\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition1", false, "Partition1"},
      {"\\\\?\\globalroot\\Device\\HarddiskVolumeShadowCopy1\\x\\d.slv", false, "d.slv"},
      {"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}", false,
       "Volume{01234567-89ab-cdef-0123-456789abcdef}"},
      {"\\\\?\\C:", false, "C"},
      {"\\??\\PhysicalDrive0", false, "PhysicalDrive0"},
      // Whatever the system says is a disk, by any name.
      {"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\", true,
       "Volume{01234567-89ab-cdef-0123-456789abcdef}"},
      {"images\\disk", true, "disk"},
      // Files, in directories where files can be made.
      {"\\\\?\\C:\\backup\\data.slv", false, nullptr},
      {"\\\\?\\UNC\\server\\share\\data.slv", false, nullptr},
      {"\\\\?\\GLOBALROOTS\\data.slv", false, nullptr},
      {"C:\\backup\\data.slv", false, nullptr},
      {"\\\\server\\share\\data.slv", false, nullptr},
      {"data.slv", false, nullptr},
  };
  for (const Case &c : cases) {
    size_t start = 99, length = 99;
    bool device = device_name_component(c.path, c.is_disk, &start, &length);
    EXPECT_EQ(device, c.component != nullptr) << c.path;
    if (device && c.component != nullptr) {
      EXPECT_EQ(std::string(c.path + start, length), c.component) << c.path;
    }
  }
}

// Refused before the scan: nothing is read, and nothing is made inside
// the file (where wine keeps no streams, nothing beside it either).
TEST(WindowsNames, ADataStreamIsRefusedBeforeTheScan) {
  TempDir dir;
  BuiltStream stream = build_stream({3000, 5000}, 43);
  write_file(dir / "data.slv", stream.bits.bytes);
  ToolRun run = run_tool({"data.slv:part"}, dir.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, BANNER +
                         "selvmend: `data.slv:part' names a data stream inside a file; give the "
                         "name of a file.\n");
  std::map<std::string, std::vector<uint8_t>> files = {{"data.slv", stream.bits.bytes}};
  EXPECT_EQ(files_in(dir.path), files);
}

// A file in wine's dosdevices folder, which wine opens as \\.\NAME: the
// stand-in for a disk. Wine alone maps a device name to a file; elsewhere
// the tests that need one are skipped.
struct DeviceImage {
  std::string name;  // NAME, in lower case as wine looks it up
  std::string path;  // the file, as Windows names it
  bool made = false;
  explicit DeviceImage(const std::vector<uint8_t> &bytes) {
    using DosName = wchar_t *(__cdecl *)(const char *);
    auto dos_name = reinterpret_cast<DosName>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    const char *prefix = getenv("WINEPREFIX");
    if (dos_name == nullptr || prefix == nullptr) return;
    std::random_device seed;
    name = "selvmend-disk-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(seed() % 100000);
    wchar_t *dos = dos_name((std::string(prefix) + "/dosdevices/" + name).c_str());
    if (dos == nullptr) return;
    path = fs::path(dos).u8string();
    HeapFree(GetProcessHeap(), 0, dos);
    write_file(path, bytes);
    made = true;
  }
  ~DeviceImage() {
    std::error_code ignored;
    if (made) fs::remove(system_path(path), ignored);
  }
  DeviceImage(const DeviceImage &) = delete;
  DeviceImage &operator=(const DeviceImage &) = delete;
};

// The image of a disk: a stream of three blocks, one of them longer than
// a few reads, and zeros up to a whole number of 4 KiB sectors, as a disk's
// size always is.
std::vector<uint8_t> disk_image() {
  std::vector<uint8_t> bytes = build_stream({3000, 9000000, 5000}, 44).bits.bytes;
  bytes.resize((bytes.size() + 4095) / 4096 * 4096 + 3 * 4096);
  return bytes;
}

TEST(WindowsDevices, AWholeDiskIsSalvagedIntoTheCurrentDirectory) {
  const std::vector<uint8_t> bytes = disk_image();
  DeviceImage image(bytes);
  if (!image.made) GTEST_SKIP() << "no device name can be mapped to a file here (wine can)";
  // As the Linux build salvages the same image saved as a file called NAME.
  ReferenceRun expected = reference_run({"selvmend", image.name}, bytes);
  ASSERT_EQ(expected.outputs.size(), 3u);
  std::map<std::string, std::vector<uint8_t>> files;
  for (const ReferenceOutput &output : expected.outputs) files[output.name] = output.bytes;
  for (const std::string &device : {"\\\\.\\" + image.name, "//./" + image.name}) {
    TempDir dir;
    ToolRun run = run_tool({device}, dir.path);
    EXPECT_EQ(run.status, 0) << device;
    EXPECT_EQ(run.err, expected.messages) << device;
    EXPECT_EQ(files_in(dir.path), files) << device;
  }
  // Nothing beside the device.
  for (const auto &file : files_in(fs::path(system_path(image.path)).parent_path().u8string()))
    EXPECT_EQ(file.first.find(image.name), file.first == image.name ? 0 : std::string::npos);
}

// Reads of a raw volume must start on a sector and cover whole sectors:
// every read asks for whole 4 KiB sectors at a sector's start.
struct Read {
  int file;
  size_t size;
  ptrdiff_t got;
};
std::vector<Read> reads;
ptrdiff_t noted_read(int file, void *buffer, size_t size) {
  ptrdiff_t got = read_file(file, buffer, size);
  reads.push_back({file, size, got});
  return got;
}

TEST(WindowsDevices, ReadsOfADeviceStayOnWholeSectors) {
  const std::vector<uint8_t> bytes = disk_image();
  DeviceImage image(bytes);
  if (!image.made) GTEST_SKIP() << "no device name can be mapped to a file here (wine can)";
  TempDir dir;
  reads.clear();
  ToolRun run = run_in_child([&] {
    if (!enter_directory(dir.path)) return 99;
    channel_read = noted_read;
    std::string words[] = {"selvmend", "\\\\.\\" + image.name};
    char *argv[] = {words[0].data(), words[1].data(), nullptr};
    return run_selvmend(2, argv);
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(files_in(dir.path).size(), 3u);
  // Each pass reads from the start until the data ends, or the extraction
  // until its last block is written.
  std::map<int, uint64_t> offset;
  for (const Read &read : reads) {
    EXPECT_EQ(read.size % 4096, 0u);
    EXPECT_EQ(offset[read.file] % 4096, 0u);
    offset[read.file] = read.got > 0 ? offset[read.file] + static_cast<uint64_t>(read.got) : 0;
  }
  EXPECT_GE(reads.size(), 8u);
}

}  // namespace
