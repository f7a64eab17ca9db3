// SPDX-License-Identifier: MIT
// Disks and volumes on Windows: the current directory's volume against the
// device being read, a device's identity, and what a volume handle asks
// before it reads. Wine reports no extents and numbers of its own for its
// volumes, so the queries are answered here as Windows answers them.
#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "platform/windows/medium.h"
#include "reference_model.h"
#include "run_tool.h"
#include "selvmend.h"
#include "stream_builder.h"
#include "windows_capture.h"

namespace {

namespace fs = std::filesystem;

// The shift is done in 64 bits, so multiples such as 200 * GIB do not overflow a 32-bit integer.
constexpr uint64_t GIB = uint64_t{1} << 30;

// Copies the extents in order and counts them. The list must fit the place's array, since nothing
// here checks its length. An empty list and no number make a place of which nothing is known.
DevicePlace volume_on(std::vector<DiskExtent> extents, bool numbered = false, DWORD disk = 0,
                      DWORD partition = 0) {
  DevicePlace place{};
  for (const DiskExtent &e : extents) place.extents[place.extent_count++] = e;
  place.numbered = numbered;
  place.disk = disk;
  place.partition = partition;
  return place;
}

// A place known by its number alone, with no extents. Partition 0 stands for the whole disk, any
// other for one partition of it.
DevicePlace disk_numbered(DWORD disk, DWORD partition) {
  return volume_on({}, true, disk, partition);
}

TEST(WindowsMedium, TellsWhetherTheDirectorysVolumeSharesASectorWithTheInput) {
  // This volume takes the bytes of disk 0 from 1 MiB up to, but not including, 100 GiB + 1 MiB,
  // and is also numbered as partition 2. Its last byte is therefore 100 * GIB + (1 << 20) - 1,
  // exactly where the overlapping case below begins.
  const DevicePlace c_drive = volume_on({{0, 1 << 20, 100 * GIB}}, true, 0, 2);
  // One GiB on each of disks 1 and 2, with no number. A whole disk can still be matched through
  // the extents, but a single partition cannot, which is why that case expects unknown.
  const DevicePlace spanned = volume_on({{1, 1 << 20, GIB}, {2, 1 << 20, GIB}});
  const DevicePlace unreported = volume_on({});
  struct Case {
    const char *what;
    DevicePlace directory, input;
    SameMedium answer;
  };
  // Two places with extents share a sector when the disk is the same and the byte ranges overlap:
  // the volume at 200 GiB lies past the end of c_drive, so the answer is no. An input known by
  // number alone is matched by disk, and by partition too unless its partition is 0.
  const Case cases[] = {
      {"the volume itself", c_drive, c_drive, SameMedium::yes},
      {"another volume on its disk", c_drive, volume_on({{0, 200 * GIB, GIB}}), SameMedium::no},
      {"a volume overlapping its last byte", c_drive,
       volume_on({{0, 100 * GIB + (1 << 20) - 1, GIB}}), SameMedium::yes},
      {"a volume on another disk", c_drive, volume_on({{1, 1 << 20, 100 * GIB}}), SameMedium::no},
      {"one of a spanned volume's disks", spanned, volume_on({{2, 1 << 20, GIB}}), SameMedium::yes},
      {"its whole disk", c_drive, disk_numbered(0, 0), SameMedium::yes},
      {"another whole disk", c_drive, disk_numbered(1, 0), SameMedium::no},
      {"a whole disk under a spanned volume", spanned, disk_numbered(2, 0), SameMedium::yes},
      {"its own partition", c_drive, disk_numbered(0, 2), SameMedium::yes},
      {"another partition of its disk", c_drive, disk_numbered(0, 1), SameMedium::no},
      {"a partition of another disk", c_drive, disk_numbered(3, 2), SameMedium::no},
      {"a partition of a disk under a spanned, unnumbered volume", spanned, disk_numbered(1, 1),
       SameMedium::unknown},
      {"a whole disk, the volume numbered alone", disk_numbered(4, 1), disk_numbered(4, 0),
       SameMedium::yes},
      // What the system would not say is no answer, and the run goes on.
      {"a volume, the directory's unreported", unreported, c_drive, SameMedium::unknown},
      {"a whole disk, the directory's unreported", unreported, disk_numbered(0, 0),
       SameMedium::unknown},
      {"an input that reports nothing", c_drive, volume_on({}), SameMedium::unknown},
  };
  for (const Case &c : cases) EXPECT_EQ(judge_medium(c.directory, c.input), c.answer) << c.what;
}

// The answers a fake device gives, by control code; a code not listed is
// refused as Windows refuses a query a driver does not know.
struct DeviceAnswers {
  // Each flag decides whether its query succeeds, and the value beside it is given out only then.
  // A true flag with an empty list is thus a success that names no extent, which differs from a
  // refusal.
  bool extents = false;
  std::vector<DiskExtent> extent_list;
  bool number = false;
  STORAGE_DEVICE_NUMBER device_number{};
  bool length = false;
  int64_t bytes = 0;
  // A flag with no value beside it, because this request returns no data.
  bool dasd = false;
};
// Kept outside the tests because fake_control is a plain function that can carry no state of its
// own. A test sets the answers before the call that asks for them.
DeviceAnswers answers;
std::vector<DWORD> asked;

// Stands in for the system's device control call once it is assigned to device_control. The handle
// is ignored, so tests may pass INVALID_HANDLE_VALUE, but the returned count is written at once
// and must not be null.
BOOL WINAPI fake_control(HANDLE, DWORD code, LPVOID, DWORD, LPVOID out, DWORD out_size,
                         LPDWORD returned, LPOVERLAPPED) {
  // Noted before the code is looked at, so refused requests are counted too.
  asked.push_back(code);
  *returned = 0;
  if (code == IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS && answers.extents) {
    // VOLUME_DISK_EXTENTS already has room for one extent, so only those after the first add to
    // the size: two extents need the structure plus one DISK_EXTENT. The empty list is handled
    // apart because size() - 1 would wrap round to a huge number.
    size_t need =
        sizeof(VOLUME_DISK_EXTENTS) +
        (answers.extent_list.empty() ? 0 : answers.extent_list.size() - 1) * sizeof(DISK_EXTENT);
    // A buffer that is too small gets an error and no extents, and the returned count stays 0.
    if (out_size < need) {
      SetLastError(ERROR_MORE_DATA);
      return FALSE;
    }
    auto *record = static_cast<VOLUME_DISK_EXTENTS *>(out);
    record->NumberOfDiskExtents = static_cast<DWORD>(answers.extent_list.size());
    for (size_t i = 0; i < answers.extent_list.size(); i++) {
      record->Extents[i].DiskNumber = answers.extent_list[i].disk;
      record->Extents[i].StartingOffset.QuadPart =
          static_cast<LONGLONG>(answers.extent_list[i].offset);
      record->Extents[i].ExtentLength.QuadPart =
          static_cast<LONGLONG>(answers.extent_list[i].length);
    }
    *returned = static_cast<DWORD>(need);
    return TRUE;
  }
  if (code == IOCTL_STORAGE_GET_DEVICE_NUMBER && answers.number) {
    memcpy(out, &answers.device_number, sizeof answers.device_number);
    *returned = sizeof answers.device_number;
    return TRUE;
  }
  if (code == IOCTL_DISK_GET_LENGTH_INFO && answers.length) {
    static_cast<GET_LENGTH_INFORMATION *>(out)->Length.QuadPart = answers.bytes;
    *returned = sizeof(GET_LENGTH_INFORMATION);
    return TRUE;
  }
  if (code == FSCTL_ALLOW_EXTENDED_DASD_IO && answers.dasd) return TRUE;
  // Reached by unlisted codes and also by listed ones whose flag is false.
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

TEST(WindowsMedium, ReadsThePlaceOfADeviceAsTheSystemReportsIt) {
  struct Case {
    const char *what;
    DeviceAnswers given;
    DevicePlace expected;
  };
  DeviceAnswers volume;
  volume.extents = true;
  volume.extent_list = {{1, 1 << 20, GIB}, {3, 0, 2 * GIB}};
  volume.number = true;
  volume.device_number = {FILE_DEVICE_DISK, 1, 2};
  DeviceAnswers cd;
  cd.number = true;
  // Windows gives partition number -1 for a device that cannot be partitioned. This one is no
  // FILE_DEVICE_DISK, so its number must be dropped, or it could be mistaken for disk 0.
  cd.device_number = {FILE_DEVICE_CD_ROM, 0, static_cast<DWORD>(-1)};
  DeviceAnswers unpartitioned;
  unpartitioned.number = true;
  // The same -1 on a real disk has to come out as partition 0, the form that judge_medium takes
  // for a whole disk.
  unpartitioned.device_number = {FILE_DEVICE_DISK, 5, static_cast<DWORD>(-1)};
  DeviceAnswers too_many;
  too_many.extents = true;
  // One extent too many must leave the place empty, not cut short: a partial list could miss the
  // very extent that overlaps.
  too_many.extent_list.assign(MOST_EXTENTS + 1, {1, 0, GIB});
  DeviceAnswers empty;  // wine's answer: a success that names no extent
  empty.extents = true;
  DeviceAnswers senseless;
  senseless.extents = true;
  // The second extent has length 0, and the expected place has no extents at all: one bad entry
  // discards the sound one with it.
  senseless.extent_list = {{1, 1 << 20, GIB}, {2, 0, 0}};
  const Case cases[] = {
      {"a volume on two disks", volume,
       volume_on({{1, 1 << 20, GIB}, {3, 0, 2 * GIB}}, true, 1, 2)},
      {"a disk of another kind", cd, volume_on({})},
      {"a disk that has no partitions", unpartitioned, disk_numbered(5, 0)},
      {"a volume on more extents than there is room for", too_many, volume_on({})},
      {"no extent", empty, volume_on({})},
      {"an extent of no length beside a sound one", senseless, volume_on({})},
      {"nothing reported", DeviceAnswers{}, volume_on({})},
  };
  auto saved = device_control;
  device_control = fake_control;
  for (const Case &c : cases) {
    answers = c.given;
    DevicePlace place;
    ask_device_place(INVALID_HANDLE_VALUE, &place);
    EXPECT_EQ(place.extent_count, c.expected.extent_count) << c.what;
    // Bounded by both counts, so a wrong count, already reported above, does not lead to comparing
    // entries that one side lacks.
    for (size_t i = 0; i < place.extent_count && i < c.expected.extent_count; i++) {
      EXPECT_EQ(place.extents[i].disk, c.expected.extents[i].disk) << c.what;
      EXPECT_EQ(place.extents[i].offset, c.expected.extents[i].offset) << c.what;
      EXPECT_EQ(place.extents[i].length, c.expected.extents[i].length) << c.what;
    }
    EXPECT_EQ(place.numbered, c.expected.numbered) << c.what;
    EXPECT_EQ(place.disk, c.expected.disk) << c.what;
    EXPECT_EQ(place.partition, c.expected.partition) << c.what;
  }
  device_control = saved;
}

// A disk swapped for another, or resized, between the passes has another
// identity; a disk that does not say its number is known by its length.
TEST(WindowsMedium, ADisksIdentityHoldsItsNumberPartitionAndLength) {
  auto saved = device_control;
  device_control = fake_control;
  // Sets the answers and asks at once, so each call sees only the device it was given.
  auto identity_of = [](DeviceAnswers given, FileIdentity *identity) {
    answers = given;
    return identify_disk(INVALID_HANDLE_VALUE, identity);
  };
  DeviceAnswers disk;
  disk.length = true;
  // The odd 512 bytes show that the size is kept to the byte: 68719477248, not a rounded 64 GiB.
  disk.bytes = 64 * GIB + 512;
  disk.number = true;
  disk.device_number = {FILE_DEVICE_DISK, 2, 1};
  FileIdentity first{}, other{};
  ASSERT_TRUE(identity_of(disk, &first));
  EXPECT_EQ(first.kind, FileKind::block_device);
  EXPECT_EQ(first.size, 64 * GIB + 512);
  // Each variation starts again from the first disk, so only one property differs at a time. Disk
  // and partition both show up in device_number, while the length shows up in size alone.
  DeviceAnswers changed = disk;
  changed.device_number.DeviceNumber = 3;
  ASSERT_TRUE(identity_of(changed, &other));
  EXPECT_NE(other.device_number, first.device_number) << "another disk";
  changed = disk;
  changed.device_number.PartitionNumber = 2;
  ASSERT_TRUE(identity_of(changed, &other));
  EXPECT_NE(other.device_number, first.device_number) << "another partition";
  changed = disk;
  changed.bytes += 512;
  ASSERT_TRUE(identity_of(changed, &other));
  EXPECT_EQ(other.device_number, first.device_number);
  EXPECT_NE(other.size, first.size) << "resized";
  changed = disk;
  changed.number = false;
  // The last call left a device number in here. Once it is cleared, the zero expected below holds
  // only if no number was added for a disk that reports none.
  other = FileIdentity{};
  ASSERT_TRUE(identity_of(changed, &other));
  EXPECT_EQ(other.device_number, 0u);
  EXPECT_EQ(other.size, first.size);
  // Without a length there is no identity, and the call fails.
  EXPECT_FALSE(identity_of(DeviceAnswers{}, &other)) << "not a disk";
  device_control = saved;
}

// A volume read as a whole asks to reach past its file system's end first;
// a refusal (a disk, which holds none) changes nothing.
TEST(WindowsMedium, AVolumeHandleAsksToReachEverySectorAndGoesOnWhenRefused) {
  TempDir dir;
  // An ordinary file plays the volume. What makes it pass for a device is the length that
  // fake_control reports for it.
  write_file(dir / "image", std::vector<uint8_t>(4096, 1));
  const std::string name = dir / "image";
  auto saved = device_control;
  device_control = fake_control;
  for (bool dasd : {true, false}) {
    answers = DeviceAnswers{};
    answers.length = true;
    answers.bytes = 4096;
    answers.dasd = dasd;
    // Cleared on each round, so the counts below cover this open and its reader only.
    asked.clear();
    int file = open_input_file(name.c_str());
    ASSERT_GE(file, 0);
    EXPECT_NE(std::find(asked.begin(), asked.end(), FSCTL_ALLOW_EXTENDED_DASD_IO), asked.end());
    int reader = open_reader_for_thread(file);
    // The permission belongs to a handle. If the reader is a handle of its own it has to ask
    // again, which makes two requests; if it is the same file, the one request made at opening is
    // enough.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), FSCTL_ALLOW_EXTENDED_DASD_IO),
              reader != file ? 2 : 1);
    unsigned char bytes[4096];
    // The whole read must succeed in both rounds, including the one where the request was refused.
    EXPECT_EQ(read_file(file, bytes, sizeof bytes), 4096);
    close_reader_for_thread(file, reader);
    close_file(file);
  }
  // A file is not asked.
  answers = DeviceAnswers{};
  // With the length refused as well, the same image counts as a plain file.
  asked.clear();
  int file = open_input_file(name.c_str());
  ASSERT_GE(file, 0);
  EXPECT_EQ(std::find(asked.begin(), asked.end(), FSCTL_ALLOW_EXTENDED_DASD_IO), asked.end());
  close_file(file);
  device_control = saved;
}

// The drive tools/windows-test maps before wine starts, so that wine's
// mount manager knows it: V: a folder, V:: the image under it.
struct MappedVolume {
  std::wstring volume;  // \\?\Volume{...}, as wine names V:
  std::string image;  // the file \\.\V: opens
  bool mapped = false;
  // Returns early when anything is lacking and leaves mapped false, so the other fields may be
  // used only when mapped is true.
  MappedVolume() {
    wchar_t name[MAX_PATH];
    if (GetVolumeNameForVolumeMountPointW(L"V:\\", name, MAX_PATH) == 0) return;
    volume = name;
    // Windows returns the name with a trailing backslash. It is taken off because
    // volume_as_windows_says compares whole names.
    if (!volume.empty() && volume.back() == L'\\') volume.pop_back();
    using DosName = wchar_t *(__cdecl *)(const char *);
    // Looked up at run time because only wine's kernel32 exports it; on Windows the result is null
    // and the test is skipped. The cast in between avoids a compiler warning about unlike function
    // types.
    auto dos_name = reinterpret_cast<DosName>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    const char *prefix = getenv("WINEPREFIX");
    if (dos_name == nullptr || prefix == nullptr) return;
    wchar_t *dos = dos_name((std::string(prefix) + "/dosdevices/v::").c_str());
    if (dos == nullptr) return;
    image = fs::path(dos).u8string();
    // Wine allocates the returned name on the process heap, so it is freed there, after it has
    // been copied.
    HeapFree(GetProcessHeap(), 0, dos);
    mapped = true;
  }
};

// V: lies on disk 3 from 1 MiB on; every other volume on disk 0.
std::wstring mapped_volume;
// Answers for the current directory's volume. Any name other than mapped_volume lands on disk 0,
// which shares nothing with the inputs on disk 3.
bool volume_as_windows_says(const wchar_t *volume, DevicePlace *place) {
  *place = mapped_volume == volume ? volume_on({{3, 1 << 20, GIB}}, true, 3, 1)
                                   : volume_on({{0, 1 << 20, 100 * GIB}}, true, 0, 1);
  return true;
}
// Set for each case before the run, and returned whatever handle is asked about.
DevicePlace input_answer;
void input_as_windows_says(HANDLE, DevicePlace *place) { *place = input_answer; }

// Runs the tool four times, with the input reported as the volume or its whole disk, and from a
// directory on V: or elsewhere. Only the directory decides whether the run is refused.
TEST(WindowsMedium, AVolumeSalvagedFromItselfIsRefusedAndFromElsewhereWorks) {
  MappedVolume v;
  if (!v.mapped)
    GTEST_SKIP() << "no drive V: mapped to a folder and an image (tools/windows-test maps one)";
  std::vector<uint8_t> bytes = build_stream({3000, 5000, 4000}, 45).bits.bytes;
  // Rounds up to whole 4096-byte sectors: 4097 bytes become 8192, while 4096 stay as they are.
  bytes.resize((bytes.size() + 4095) / 4096 * 4096);
  write_file(v.image, bytes);
  // The model is given the name V, the last component of \\.\V:, so its output names and messages
  // can be compared directly with the tool's.
  ReferenceRun expected = reference_run({"selvmend", "V"}, bytes);
  ASSERT_EQ(expected.outputs.size(), 3u);
  std::map<std::string, std::vector<uint8_t>> files;
  for (const ReferenceOutput &output : expected.outputs) files[output.name] = output.bytes;
  mapped_volume = v.volume;
  const std::string refusal =
      "selvmend 1.0.8: extracts blocks from damaged .slv files.\n"
      "selvmend: won't write the blocks of `\\\\.\\V:' into the current directory: it lies on "
      "that very device, whose sectors they would overwrite. Run it from a directory on another "
      "disk.\n";
  struct Case {
    const char *what;
    DevicePlace input;
  };
  const Case cases[] = {
      {"the volume", volume_on({{3, 1 << 20, GIB}}, true, 3, 1)},
      {"its whole disk", disk_numbered(3, 0)},
  };
  for (const Case &c : cases) {
    input_answer = c.input;
    for (bool on_itself : {true, false}) {
      TempDir elsewhere;
      fs::path here = on_itself
                          ? fs::path(L"V:\\selvmend-" + std::to_wstring(GetCurrentProcessId()))
                          : fs::path(elsewhere.path);
      std::error_code ignored;
      // A failure here does not throw; it shows up when the child cannot enter the directory.
      fs::create_directory(here, ignored);
      ToolRun run = run_in_child([&] {
        // 99 is neither of the expected statuses, 0 and 1, so a failure to enter cannot pass for a
        // result.
        if (!enter_directory(here.u8string())) return 99;
        volume_place = volume_as_windows_says;
        input_place = input_as_windows_says;
        std::string words[] = {"selvmend", "\\\\.\\V:"};
        char *argv[] = {words[0].data(), words[1].data(), nullptr};
        return run_selvmend(2, argv);
      });
      std::string where = std::string(c.what) + (on_itself ? ", from V:" : ", from C:");
      if (on_itself) {
        EXPECT_EQ(run.status, 1) << where;
        EXPECT_EQ(run.err, refusal) << where;
        // A refusal must come before any output file is made.
        EXPECT_TRUE(files_in(here.u8string()).empty()) << where;
        // This directory was made by hand on V:, so it is removed by hand; the other one belongs
        // to its TempDir.
        fs::remove_all(here, ignored);
      } else {
        EXPECT_EQ(run.status, 0) << where;
        EXPECT_EQ(run.err, expected.messages) << where;
        // Compares names and contents together, so a missing, extra or altered file fails.
        EXPECT_EQ(files_in(here.u8string()), files) << where;
      }
    }
  }
}

}  // namespace
