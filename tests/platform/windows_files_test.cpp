// SPDX-License-Identifier: MIT
// Files on Windows: what a read failure says, what a file's identity and
// kind are made of, and an older output replaced or kept, never lost.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "expected_text.h"
#include "platform/windows/windows_system.h"
#include "run_tool.h"
#include "stream_builder.h"

namespace {

TEST(WindowsFiles, OnlyNameSurrogatesCountAsLinks) {
  constexpr DWORD FILE = FILE_ATTRIBUTE_ARCHIVE, FOLDER = FILE_ATTRIBUTE_DIRECTORY,
                  REPARSE = FILE_ATTRIBUTE_REPARSE_POINT;
  struct Case {
    const char *what;
    DWORD attributes;
    DWORD tag;
    FileKind kind;
  };
  const Case cases[] = {
      {"a file", FILE, 0, FileKind::regular},
      {"a folder", FOLDER, 0, FileKind::directory},
      {"a file symbolic link", FILE | REPARSE, IO_REPARSE_TAG_SYMLINK, FileKind::symbolic_link},
      {"a folder symbolic link", FOLDER | REPARSE, IO_REPARSE_TAG_SYMLINK, FileKind::symbolic_link},
      {"a junction", FOLDER | REPARSE, IO_REPARSE_TAG_MOUNT_POINT, FileKind::symbolic_link},
      {"a WSL symbolic link", FILE | REPARSE, 0xA000001D, FileKind::symbolic_link},
      {"a cloud placeholder", FILE | REPARSE, 0x9000001A, FileKind::regular},
      {"a cloud placeholder folder", FOLDER | REPARSE, 0x9000001A, FileKind::directory},
      {"a deduplicated file", FILE | REPARSE, 0x80000013, FileKind::regular},
      {"a tag the system could not tell", FOLDER | REPARSE, 0, FileKind::directory},
      // The tag counts only on a reparse point.
      {"a folder with a stray tag", FOLDER, IO_REPARSE_TAG_MOUNT_POINT, FileKind::directory},
  };
  for (const Case &c : cases) EXPECT_EQ(kind_of_attributes(c.attributes, c.tag), c.kind) << c.what;
}

TEST(WindowsFiles, IdentityTakesEveryBitOfTheVolumeTheIdAndTheSize) {
  BY_HANDLE_FILE_INFORMATION information = {};
  information.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
  information.dwVolumeSerialNumber = 0x89abcdef;
  // Numbers that lose bits above 31, or swap halves, if taken wrong.
  information.nFileIndexHigh = 0x00000007;
  information.nFileIndexLow = 0x80000001;
  information.nFileSizeHigh = 0x00000001;  // 5 GiB
  information.nFileSizeLow = 0x40000000;
  information.ftLastWriteTime.dwHighDateTime = 0x01d00000;
  information.ftLastWriteTime.dwLowDateTime = 0x00000007;
  information.ftCreationTime.dwHighDateTime = 0x01c00000;  // never the one taken
  FILE_ID_INFO id = {};
  id.VolumeSerialNumber = UINT64_C(0x0123456789abcdef);
  for (unsigned i = 0; i < 16; i++) id.FileId.Identifier[i] = static_cast<BYTE>(0x10 + i);

  FileIdentity by_index, by_id;
  assemble_identity(information, nullptr, 0, &by_index);
  assemble_identity(information, &id, 0, &by_id);
  EXPECT_EQ(by_index.device, 0x89abcdefu);
  EXPECT_EQ(by_index.file_number, UINT64_C(0x0000000780000001));
  EXPECT_EQ(by_index.file_number_high, 0u);
  EXPECT_EQ(by_id.device, UINT64_C(0x0123456789abcdef));
  EXPECT_EQ(by_id.file_number, UINT64_C(0x1716151413121110));
  EXPECT_EQ(by_id.file_number_high, UINT64_C(0x1f1e1d1c1b1a1918));
  for (const FileIdentity &identity : {by_index, by_id}) {
    EXPECT_EQ(identity.size, UINT64_C(5) << 30);
    EXPECT_EQ(identity.kind, FileKind::regular);
    // 0x01d0000000000007 steps of 100 ns from 1601, counted from 1970.
    int64_t steps = INT64_C(0x01d0000000000007) - INT64_C(116444736000000000);
    EXPECT_EQ(identity.modified_seconds, steps / 10000000);
    EXPECT_EQ(identity.modified_nanoseconds, static_cast<uint32_t>(steps % 10000000) * 100);
  }
  // Ids that differ only in their high half are two files.
  FILE_ID_INFO other = id;
  other.FileId.Identifier[15] ^= 1;
  FileIdentity by_other;
  assemble_identity(information, &other, 0, &by_other);
  EXPECT_NE(by_other.file_number_high, by_id.file_number_high);
}

// Files the system itself describes: one volume, two numbers, and the
// handle's answer the name's.
TEST(WindowsFiles, TwoFilesOfOneFolderShareTheirVolumeAlone) {
  TempDir dir;
  write_file(dir / "a", {'a'});
  write_file(dir / "b", {'b', 'b'});
  FileIdentity a, b, a_open;
  ASSERT_TRUE(identify_name((dir / "a").c_str(), false, &a));
  ASSERT_TRUE(identify_name((dir / "b").c_str(), false, &b));
  int file = open_input_file((dir / "a").c_str());
  ASSERT_GE(file, 0);
  ASSERT_TRUE(identify_open_file(file, &a_open));
  close_file(file);
  EXPECT_EQ(a.device, b.device);
  EXPECT_NE(a.file_number, b.file_number);
  EXPECT_EQ(a.size, 1u);
  EXPECT_EQ(b.size, 2u);
  EXPECT_EQ(a_open.device, a.device);
  EXPECT_EQ(a_open.file_number, a.file_number);
  EXPECT_EQ(a_open.file_number_high, a.file_number_high);
}

TEST(WindowsFiles, AFailedReadSaysWhatHappened) {
  TempDir dir;
  write_file(dir / "file", {'x'});
  HANDLE file = CreateFileW(system_path(dir / "file").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE folder = CreateFileW(system_path(dir.path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  struct Case {
    HANDLE handle;
    DWORD error;
    ptrdiff_t result;
    int expected;
  };
  const Case cases[] = {
      {file, ERROR_HANDLE_EOF, 0, 0},  // past the end: the end of the data
      {file, ERROR_BROKEN_PIPE, 0, 0},  // a pipe's writer gone: the same
      {file, ERROR_CRC, -1, EIO},
      {file, ERROR_NOT_READY, -1, EIO},
      {file, ERROR_INVALID_FUNCTION, -1, EINVAL},
      {folder, ERROR_INVALID_FUNCTION, -1, EISDIR},
  };
  for (const Case &c : cases) {
    SetLastError(c.error);
    errno = 0;
    EXPECT_EQ(read_outcome(c.handle, FALSE, 0), c.result) << c.error;
    EXPECT_EQ(errno, c.expected) << c.error;
  }
  EXPECT_EQ(read_outcome(file, TRUE, 1234), 1234);
  CloseHandle(file);
  CloseHandle(folder);
}

// Wine shows Linux's own files on drive Z:, where reading a process's
// memory from its start fails as a bad sector does.
TEST(WindowsFiles, AFailingDeviceReadsAsAnInputOutputError) {
  const char *name = "Z:\\proc\\self\\mem";
  if (GetFileAttributesW(L"Z:\\proc\\self\\mem") == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no Linux files on drive Z: (this is not wine)";
  TempDir dir;
  ToolRun run = run_tool({name}, dir.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, BANNER + SEARCHING + "selvmend: I/O error reading `" + name +
                         "', possible reason follows.\n"
                         "selvmend: Input/output error\n"
                         "selvmend: warning: output file(s) may be incomplete.\n");
}

const std::vector<uint8_t> OLDER = {'o', 'l', 'd'};

// What removing a name asked of the system, and how the system answers:
// the POSIX deletion accepted (Windows 10 and later on NTFS) or refused
// (FAT, older Windows, wine), the move aside refused as well, and the
// attributes refused once the file is marked for deletion.
std::vector<FILE_INFO_BY_HANDLE_CLASS> asked;
std::vector<DWORD> attributes_asked;
DWORD asked_flags;
bool posix_deletion_accepted;
bool move_refused;
bool attributes_refused_once_marked;
bool marked;
std::wstring moved_to;  // the whole new name first asked for

BOOL WINAPI answer_as_asked(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS what, LPVOID data,
                            DWORD size) {
  asked.push_back(what);
  if (what == FILE_DISPOSITION_INFO_EX_CLASS) {
    memcpy(&asked_flags, data, sizeof asked_flags);
    if (!posix_deletion_accepted) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // What the system then does, for a file no one else holds, read-only
    // or not.
    FILE_BASIC_INFO plain = {};
    plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    FILE_DISPOSITION_INFO deleted = {TRUE};
    return SetFileInformationByHandle(handle, FileBasicInfo, &plain, sizeof plain) &&
           SetFileInformationByHandle(handle, FileDispositionInfo, &deleted, sizeof deleted);
  }
  if (what == FileBasicInfo) {
    attributes_asked.push_back(static_cast<const FILE_BASIC_INFO *>(data)->FileAttributes);
    if (marked && attributes_refused_once_marked) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  if (what == FileDispositionInfo)
    marked = static_cast<const FILE_DISPOSITION_INFO *>(data)->DeleteFile;
  if (what == FileRenameInfo) {
    const auto *rename = static_cast<const FILE_RENAME_INFO *>(data);
    if (moved_to.empty())
      moved_to.assign(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
    if (move_refused) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  return SetFileInformationByHandle(handle, what, data, size);
}

DWORD attributes_of(const std::string &name) {
  return GetFileAttributesW(system_path(name).c_str());
}

// The documented way first, and nothing more when the system takes it;
// where it does not, the old file is moved aside in its folder, hidden,
// and deleted there; where that fails too, it stays as it was. A file with
// another link gets its attributes back once it is marked, or stays whole
// at its name.
TEST(WindowsFiles, RemovesANameWithPOSIXDeletionOrMovesTheFileAside) {
  constexpr auto EX = FILE_DISPOSITION_INFO_EX_CLASS, BASIC = FileBasicInfo, MOVE = FileRenameInfo,
                 DELETE_ON_CLOSE = FileDispositionInfo;
  struct Case {
    const char *what;
    bool read_only, linked, accepted, refused, attributes_refused;
    std::vector<FILE_INFO_BY_HANDLE_CLASS> asks;
  };
  const Case cases[] = {
      {"POSIX deletion", false, false, true, false, false, {EX}},
      {"POSIX deletion of a read-only file", true, false, true, false, false, {EX}},
      {"moved aside", false, false, false, false, false, {EX, BASIC, MOVE, DELETE_ON_CLOSE}},
      {"a read-only file moved aside",
       true,
       false,
       false,
       false,
       false,
       {EX, BASIC, MOVE, DELETE_ON_CLOSE}},
      {"a file that cannot be moved", false, false, false, true, false, {EX, BASIC, MOVE, BASIC}},
      {"a read-only file that cannot be moved",
       true,
       false,
       false,
       true,
       false,
       {EX, BASIC, MOVE, BASIC}},
      {"a linked read-only file moved aside",
       true,
       true,
       false,
       false,
       false,
       {EX, BASIC, MOVE, DELETE_ON_CLOSE, BASIC}},
      {"a linked read-only file whose attributes cannot come back",
       true,
       true,
       false,
       false,
       true,
       {EX, BASIC, MOVE, DELETE_ON_CLOSE, BASIC, DELETE_ON_CLOSE, MOVE, BASIC}},
  };
  for (const Case &c : cases) {
    TempDir dir;
    std::string name = dir / "rec0001in.slv", other = dir / "keep.slv";
    write_file(name, OLDER);
    if (c.linked) {
      ASSERT_TRUE(CreateHardLinkW(system_path(other).c_str(), system_path(name).c_str(), nullptr));
    }
    if (c.read_only) {
      ASSERT_TRUE(SetFileAttributesW(system_path(name).c_str(), FILE_ATTRIBUTE_READONLY));
    }
    DWORD before = attributes_of(name);
    asked.clear();
    attributes_asked.clear();
    asked_flags = 0;
    moved_to.clear();
    marked = false;
    posix_deletion_accepted = c.accepted;
    move_refused = c.refused;
    attributes_refused_once_marked = c.attributes_refused;
    set_file_information = answer_as_asked;
    errno = 0;
    bool removed = remove_name(name.c_str());
    int error = errno;
    set_file_information = SetFileInformationByHandle;
    EXPECT_EQ(asked, c.asks) << c.what;
    EXPECT_EQ(asked_flags,
              DWORD{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                    FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE})
        << c.what;
    bool whole = c.refused || c.attributes_refused;
    EXPECT_EQ(removed, !whole) << c.what;
    // Moved within its own folder, hidden: elsewhere may be another
    // volume, where no rename goes.
    if (!c.accepted) {
      std::wstring folder = std::filesystem::absolute(system_path(dir.path)).wstring() + L"\\";
      EXPECT_EQ(moved_to.substr(0, folder.size()), folder) << c.what;
      EXPECT_EQ(moved_to.find(L'\\', folder.size()), std::wstring::npos) << c.what;
      ASSERT_FALSE(attributes_asked.empty()) << c.what;
      EXPECT_EQ(attributes_asked[0], attributes_while_moved_aside(before)) << c.what;
      // What goes back is what the file had.
      for (size_t i = 1; i < attributes_asked.size(); i++)
        EXPECT_EQ(attributes_asked[i], plain_attributes(before)) << c.what;
    }
    if (whole) {
      EXPECT_EQ(error, EACCES) << c.what;
      EXPECT_EQ(read_file(name), OLDER) << c.what;
      EXPECT_EQ(attributes_of(name), before) << c.what;
    } else {
      EXPECT_FALSE(name_exists(name)) << c.what;
    }
    if (c.linked) {
      EXPECT_EQ(read_file(other), OLDER) << c.what;
      EXPECT_EQ(attributes_of(other), before) << c.what;
    }
    for (const std::string &left : {name, other})
      SetFileAttributesW(system_path(left).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(files_in(dir.path).size(), (whole ? 1u : 0u) + (c.linked ? 1u : 0u)) << c.what;
  }
}

// FILE_BASIC_INFO reads 0 as "leave the attributes as they are", and
// FILE_ATTRIBUTE_NORMAL alone: a file that was only read-only (which
// Windows reports, wine never) must lose that attribute all the same.
TEST(WindowsFiles, AttributesAskedForAreNeverLeftAsTheyWere) {
  constexpr DWORD READ_ONLY = FILE_ATTRIBUTE_READONLY, HIDDEN = FILE_ATTRIBUTE_HIDDEN,
                  ARCHIVE = FILE_ATTRIBUTE_ARCHIVE, NORMAL = FILE_ATTRIBUTE_NORMAL;
  const DWORD cases[][3] = {
      // attributes, as asked back, while moved aside
      {READ_ONLY, READ_ONLY, HIDDEN},
      {NORMAL, NORMAL, HIDDEN},
      {0, NORMAL, HIDDEN},
      {ARCHIVE, ARCHIVE, ARCHIVE | HIDDEN},
      {READ_ONLY | ARCHIVE, READ_ONLY | ARCHIVE, ARCHIVE | HIDDEN},
      {READ_ONLY | HIDDEN, READ_ONLY | HIDDEN, HIDDEN},
      {NORMAL | ARCHIVE, ARCHIVE, ARCHIVE | HIDDEN},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(plain_attributes(c[0]), c[1]) << c[0];
    EXPECT_EQ(attributes_while_moved_aside(c[0]), c[2]) << c[0];
  }
}

// How NTFS answers the opening of a name that holds a symbolic link to
// `link_target`, and where a handle's rights are checked: the link itself
// only when its reparse point is asked for, what it leads to otherwise;
// attributes set only through a handle opened for that.
std::wstring link_name, link_target;
std::vector<std::pair<HANDLE, DWORD>> opened_with;

HANDLE WINAPI open_as_ntfs(LPCWSTR name, DWORD access, DWORD sharing,
                           LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                           HANDLE model) {
  if (name == link_name && (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0) name = link_target.c_str();
  HANDLE handle = CreateFileW(name, access, sharing, security, disposition, flags, model);
  if (handle != INVALID_HANDLE_VALUE) opened_with.emplace_back(handle, access);
  return handle;
}

BOOL WINAPI set_as_ntfs(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS what, LPVOID data, DWORD size) {
  DWORD access = 0;
  for (const auto &[opened, rights] : opened_with)
    if (opened == handle) access = rights;
  DWORD needed = what == FileBasicInfo ? FILE_WRITE_ATTRIBUTES : DELETE;
  // As a system without POSIX deletion, so that the file is moved aside.
  if (what == FILE_DISPOSITION_INFO_EX_CLASS || (access & needed) != needed) {
    SetLastError(what == FILE_DISPOSITION_INFO_EX_CLASS ? ERROR_INVALID_PARAMETER
                                                        : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return SetFileInformationByHandle(handle, what, data, size);
}

// An older output that is a link goes itself, what it leads to untouched;
// and a read-only one goes through a handle with the rights the fallback
// needs. Wine makes no symbolic links and checks no rights: here the
// system answers as NTFS does.
TEST(WindowsFiles, RemovesALinkItselfThroughAHandleWithTheRightsItNeeds) {
  TempDir dir;
  std::string name = dir / "rec0001in.slv", target = dir / "target.slv";
  write_file(target, OLDER);
  write_file(name, {'l', 'i', 'n', 'k'});  // stands for the link itself
  ASSERT_TRUE(SetFileAttributesW(system_path(name).c_str(), FILE_ATTRIBUTE_READONLY));
  WideName wide;
  ASSERT_TRUE(widen_name(name.c_str(), &wide));
  link_name = wide.text;
  link_target = system_path(target).wstring();
  opened_with.clear();
  create_file = open_as_ntfs;
  set_file_information = set_as_ntfs;
  FileIdentity at_name;
  bool identified = identify_name(name.c_str(), false, &at_name);
  bool removed = remove_name(name.c_str());
  create_file = CreateFileW;
  set_file_information = SetFileInformationByHandle;
  EXPECT_TRUE(identified);
  EXPECT_EQ(at_name.size, 4u);
  EXPECT_TRUE(removed);
  EXPECT_FALSE(name_exists(name));
  EXPECT_EQ(read_file(target), OLDER);
  EXPECT_EQ(files_in(dir.path).size(), 1u);
}

// A one-block input in `dir` and an older output of it, which `hold` (if
// given) keeps open with `sharing` while the tool runs.
struct OlderOutput {
  TempDir dir;
  BuiltStream stream = build_stream({300}, 23);
  std::vector<uint8_t> expected;
  OlderOutput() {
    write_file(dir / "in.slv", stream.bits.bytes);
    write_file(dir / "rec0001in.slv", OLDER);
    auto [first, last] = stream.blocks[0];
    expected = one_block_stream(slice(stream.bits, first, last - first + 1));
  }
  HANDLE hold(DWORD sharing) const {
    return CreateFileW(system_path(dir / "rec0001in.slv").c_str(), GENERIC_READ, sharing, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  }
};

// Another program has the older output open, and lets others delete it:
// the name is freed at once, the new output takes it, and it is still the
// new output once that program lets go.
TEST(WindowsFiles, ReplacesAnOlderOutputThatAnotherProgramHolds) {
  OlderOutput older;
  HANDLE holder = older.hold(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  ToolRun run = run_tool({"in.slv"}, older.dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(older.dir / "rec0001in.slv"), older.expected);
  // The holder still reads the old file.
  char held[8] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(holder, held, sizeof held, &got, nullptr));
  EXPECT_EQ(std::string(held, got), "old");
  CloseHandle(holder);
  EXPECT_EQ(read_file(older.dir / "rec0001in.slv"), older.expected);
  // Nothing is left beside it once the old file is gone.
  auto files = files_in(older.dir.path);
  EXPECT_EQ(files.size(), 2u);
}

// Replaced, a read-only older output leaves its other link as it was,
// read-only and in sight, whichever way the system removes the name.
TEST(WindowsFiles, ReplacesAReadOnlyOlderOutputLeavingItsOtherLinkAlone) {
  OlderOutput older;
  std::wstring name = system_path(older.dir / "rec0001in.slv").wstring();
  std::wstring other = system_path(older.dir / "keep.slv").wstring();
  ASSERT_TRUE(CreateHardLinkW(other.c_str(), name.c_str(), nullptr));
  ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY));
  DWORD before = GetFileAttributesW(other.c_str());
  ToolRun run = run_tool({"in.slv"}, older.dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(older.dir / "rec0001in.slv"), older.expected);
  EXPECT_EQ(GetFileAttributesW(name.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(read_file(older.dir / "keep.slv"), OLDER);
  EXPECT_EQ(GetFileAttributesW(other.c_str()), before);
  EXPECT_NE(before & FILE_ATTRIBUTE_READONLY, 0u);
  SetFileAttributesW(other.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(files_in(older.dir.path).size(), 3u);
}

// Held without delete sharing, the older output can be neither deleted nor
// moved: the run stops there, and the file is whole.
TEST(WindowsFiles, KeepsAnOlderOutputHeldWithoutDeleteSharingWhole) {
  for (DWORD sharing : {DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}, DWORD{0}}) {
    OlderOutput older;
    HANDLE holder = older.hold(sharing);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    ToolRun run = run_tool({"in.slv"}, older.dir.path);
    CloseHandle(holder);
    EXPECT_EQ(run.status, 1) << sharing;
    EXPECT_TRUE(EndsWith(run.err, SPLITTING + writing_line(1, "rec0001in.slv") +
                                      "selvmend: can't write `rec0001in.slv'\n"))
        << sharing;
    EXPECT_EQ(read_file(older.dir / "rec0001in.slv"), OLDER) << sharing;
    EXPECT_EQ(files_in(older.dir.path).size(), 2u) << sharing;
  }
}

HANDLE WINAPI refuse_to_reopen(HANDLE, DWORD, DWORD, DWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return INVALID_HANDLE_VALUE;
}

std::string other_file;
bool other_opened;
HANDLE WINAPI reopen_another_file(HANDLE, DWORD access, DWORD sharing, DWORD flags) {
  HANDLE other = CreateFileW(system_path(other_file).c_str(), access, sharing, nullptr,
                             OPEN_EXISTING, flags, nullptr);
  other_opened = other != INVALID_HANDLE_VALUE;
  return other;
}

// The five bytes at the start of what `reader` reads.
std::string first_bytes(int reader) {
  char got[8] = {};
  ptrdiff_t done = read_file_at(reader, got, sizeof got, 0);
  return std::string(got, done < 0 ? 0 : static_cast<size_t>(done));
}

// A thread's reader is a handle of its own to the input's file, which goes
// when it is closed.
TEST(WindowsFiles, AThreadReadsThroughAHandleOfItsOwn) {
  TempDir dir;
  write_file(dir / "in.slv", {'i', 'n', 'p', 'u', 't'});
  int file = open_input_file((dir / "in.slv").c_str());
  ASSERT_GE(file, 0);
  int reader = open_reader_for_thread(file);
  HANDLE own = handle_of(reader);
  EXPECT_NE(reader, file);
  EXPECT_NE(own, handle_of(file));
  EXPECT_EQ(first_bytes(reader), "input");
  close_reader_for_thread(file, reader);
  DWORD flags;
  EXPECT_EQ(GetHandleInformation(own, &flags), 0);
  EXPECT_EQ(first_bytes(file), "input");
  EXPECT_TRUE(close_file(file));
}

// Where the system gives no handle, or one to another file (as wine does
// once another file has taken the input's name: Windows reopens the file
// itself), the thread reads the input through the shared one.
TEST(WindowsFiles, AThreadReadsTheInputItselfWhateverTheReopeningGives) {
  TempDir dir;
  write_file(dir / "in.slv", {'i', 'n', 'p', 'u', 't'});
  write_file(dir / "other.slv", {'o', 't', 'h', 'e', 'r'});
  other_file = dir / "other.slv";
  struct Case {
    const char *what;
    HANDLE(WINAPI *reopen)(HANDLE, DWORD, DWORD, DWORD);
    bool rename;
    bool shared;
  };
  const Case cases[] = {
      {"a refusal", refuse_to_reopen, false, true},
      {"another file", reopen_another_file, false, true},
      // Its own handle on Windows; under wine the shared one.
      {"another file at the name", ReOpenFile, true, false},
  };
  for (const Case &c : cases) {
    int file = open_input_file((dir / "in.slv").c_str());
    ASSERT_GE(file, 0) << c.what;
    if (c.rename) {
      ASSERT_TRUE(MoveFileExW(system_path(dir / "in.slv").c_str(),
                              system_path(dir / "moved.slv").c_str(), 0));
      write_file(dir / "in.slv", {'n', 'e', 'w', 'e', 'r'});
    }
    reopen_file = c.reopen;
    int reader = open_reader_for_thread(file);
    reopen_file = ReOpenFile;
    if (c.reopen == reopen_another_file) {
      EXPECT_TRUE(other_opened);
    }
    if (c.shared) {
      EXPECT_EQ(reader, file) << c.what;
    }
    EXPECT_EQ(first_bytes(reader), "input") << c.what;
    close_reader_for_thread(file, reader);
    EXPECT_EQ(first_bytes(file), "input") << c.what;
    EXPECT_TRUE(close_file(file)) << c.what;
  }
}

}  // namespace
