// SPDX-License-Identifier: MIT
// Names between the tool's WTF-8 and the wide API's UTF-16, both ways, and
// names too long for plain paths given as verbatim ones.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "expected_text.h"
#include "platform/windows/windows_system.h"
#include "reference_model.h"
#include "run_tool.h"
#include "stream_builder.h"
#include "windows_capture.h"

namespace {

namespace fs = std::filesystem;

std::unique_ptr<WideName> widened(const std::string &name, bool *ok) {
  auto wide = std::make_unique<WideName>();
  errno = 0;
  *ok = widen_name(name.c_str(), wide.get());
  return wide;
}

std::string narrowed(const std::wstring &text) {
  char *narrow = narrow_text(text.c_str());
  std::string kept = narrow == nullptr ? "(no memory)" : narrow;
  free(narrow);
  return kept;
}

// Every UTF-16 name has one WTF-8 form, and comes back from it unchanged.
TEST(WideNames, CarryEveryUnitBothWaysLoneSurrogatesIncluded) {
  struct Case {
    const char *what;
    std::string wtf8;
    std::wstring utf16;
  };
  const Case cases[] = {
      {"ASCII", "data.slv", L"data.slv"},
      {"two-byte", "d\xc3\xa5ta", L"d\x00e5ta"},
      {"three-byte, the BMP's last", "\xe2\x82\xac\xef\xbf\xbf", L"\x20ac\xffff"},
      {"astral: a pair", "\xf0\x9f\x98\x80", L"\xd83d\xde00"},
      {"astral: the last", "\xf4\x8f\xbf\xbf", L"\xdbff\xdfff"},
      {"lone high", "x\xed\xa0\x80y", L"x\xd800y"},
      {"lone low", "x\xed\xbf\xbfy", L"x\xdfffy"},
      {"lone high at the end", "x\xed\xaf\xbf", L"x\xdbff"},
      {"low before high: two lone ones", "\xed\xb0\x80\xed\xa0\x80", L"\xdc00\xd800"},
      {"lone high before a pair", "\xed\xa0\x80\xf0\x9f\x98\x80", L"\xd800\xd83d\xde00"},
      {"the replacement character, itself", "x\xef\xbf\xbdy", L"x\xfffdy"},
  };
  for (const Case &c : cases) {
    bool ok;
    auto wide = widened(c.wtf8, &ok);
    ASSERT_TRUE(ok) << c.what;
    EXPECT_EQ(std::wstring(wide->text), c.utf16) << c.what;
    EXPECT_EQ(narrowed(c.utf16), c.wtf8) << c.what;
  }
}

// Three bytes a unit is the most WTF-8 takes (a CJK character, a lone
// surrogate): such a name fits the memory it is given, which a name that
// fills it shows, whatever a write past it would do.
TEST(WideNames, ANameOfThreeByteUnitsFitsItsMemory) {
  for (const std::wstring &text : {std::wstring(20, L'\x4e2d'), std::wstring(259, L'\xffff'),
                                   std::wstring(7, L'\xdc00'), std::wstring(L"a\x20ac")}) {
    char *narrow = narrow_text(text.c_str());
    ASSERT_NE(narrow, nullptr);
    EXPECT_GE(_msize(narrow), strlen(narrow) + 1) << testing::PrintToString(text);
    EXPECT_EQ(strlen(narrow), 3 * text.size() - (text[0] == L'a' ? 2 : 0));
    free(narrow);
  }
}

// Bytes that are not WTF-8 name no file: they are never read as U+FFFD.
TEST(WideNames, RefuseBytesThatAreNotWtf8) {
  const std::string refused[] = {
      "\x80",  // a continuation byte alone
      "a\xbf"
      "b",
      "\xc3",  // cut short at the end
      "\xe2\x82",
      "\xc3(",  // a lead byte without its continuation
      "\xc0\x80",  // overlong forms of 0, "/" and U+FFFF
      "\xc1\xaf",
      "\xe0\x80\xaf",
      "\xf0\x8f\xbf\xbf",
      "\xf4\x90\x80\x80",  // past U+10FFFF
      "\xf5\x80\x80\x80",
      "\xfe",
      "\xff",
      // A pair as two three-byte forms: WTF-8 writes it in four bytes.
      "\xed\xa0\xbd\xed\xb8\x80",
      "\xed\xa0\x80\xed\xb0\x80",
      "latin-1 \xe9t\xe9",
  };
  for (const std::string &name : refused) {
    bool ok;
    widened(name, &ok);
    EXPECT_FALSE(ok) << testing::PrintToString(name);
    EXPECT_EQ(errno, EILSEQ) << testing::PrintToString(name);
  }
}

// x\uD800y.slv opens that file or none: never x\uFFFDy.slv beside it, which
// the lone surrogate would have become in plain UTF-8.
TEST(WideNames, ANameWithALoneSurrogateNeverOpensItsNeighbour) {
  TempDir dir;
  BuiltStream stream = build_stream({3000, 5000}, 42);
  const std::string neighbour = "x\xef\xbf\xbdy.slv";
  write_file(dir / neighbour, stream.bits.bytes);
  ToolRun run = run_tool({"x\xed\xa0\x80y.slv"}, dir.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.find("selvmend: can't read `x"), BANNER.size()) << run.err;
  std::map<std::string, std::vector<uint8_t>> files = {{neighbour, stream.bits.bytes}};
  EXPECT_EQ(files_in(dir.path), files);

  // Where the file system keeps such a name (NTFS does; wine cannot make
  // one), that file is the one read, and its outputs carry the surrogate.
  const fs::path lone = system_path(dir.path) / L"x\xd800y.slv";
  HANDLE file = CreateFileW(lone.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  bool done = WriteFile(file, stream.bits.bytes.data(),
                        static_cast<DWORD>(stream.bits.bytes.size()), &written, nullptr) != 0;
  CloseHandle(file);
  ASSERT_TRUE(done);
  run = run_tool({"x\xed\xa0\x80y.slv"}, dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(system_path(dir.path) / L"rec0002x\xd800y.slv"));
}

// The current directory for one test, and back.
struct InDirectory {
  fs::path before = fs::current_path();
  explicit InDirectory(const fs::path &path) { fs::current_path(path); }
  ~InDirectory() { fs::current_path(before); }
  InDirectory(const InDirectory &) = delete;
  InDirectory &operator=(const InDirectory &) = delete;
};

// A folder in `dir` whose full path is `length` characters long.
fs::path folder_of_length(const std::string &dir, size_t length) {
  fs::path base = system_path(dir);
  size_t base_length = base.wstring().size();
  fs::path folder = base / std::wstring(length - base_length - 1, L'f');
  fs::create_directory(folder);
  return folder;
}

std::wstring as_given(const std::string &name) {
  bool ok;
  auto wide = widened(name, &ok);
  return ok ? std::wstring(wide->text) : L"(refused)";
}

// A name whose full form passes 259 characters is given as the verbatim
// form of that full path, so that it opens where long paths are not
// enabled; every other name as it is.
TEST(WideNames, GiveNamesLongerThanPlainPathsInTheirVerbatimForm) {
  TempDir dir;
  const fs::path long_folder = folder_of_length(dir.path, 250);
  const std::wstring folder = long_folder.wstring();
  ASSERT_EQ(folder.size(), 250u);
  ASSERT_EQ(folder[1], L':');
  const std::string drive = long_folder.u8string().substr(0, 2);  // "C:"
  const std::string long_part(260, 'n');
  const std::wstring wide_long_part(260, L'n');
  InDirectory here(long_folder);

  struct Case {
    const char *what;
    std::string name;
    std::wstring expected;
  };
  const Case cases[] = {
      {"relative, 259 characters in full", "data.slv", L"data.slv"},
      {"relative, 260 characters in full", "data0.slv", L"\\\\?\\" + folder + L"\\data0.slv"},
      {"relative", "rec0001data.slv", L"\\\\?\\" + folder + L"\\rec0001data.slv"},
      {"relative, resolved as Windows would", "sub/../rec0001data.slv",
       L"\\\\?\\" + folder + L"\\rec0001data.slv"},
      {"relative, with a slash", "sub/data.slv", L"\\\\?\\" + folder + L"\\sub\\data.slv"},
      {"drive-relative", drive + "rec0001data.slv", L"\\\\?\\" + folder + L"\\rec0001data.slv"},
      {"absolute", drive + "\\" + long_part, L"\\\\?\\" + wide(drive) + L"\\" + wide_long_part},
      {"UNC", "\\\\server\\share\\" + long_part, L"\\\\?\\UNC\\server\\share\\" + wide_long_part},
      {"already verbatim", "\\\\?\\" + drive + "\\" + long_part + "\\..",
       L"\\\\?\\" + wide(drive) + L"\\" + wide_long_part + L"\\.."},
      {"already verbatim UNC", "\\\\?\\UNC\\s\\x\\" + long_part,
       L"\\\\?\\UNC\\s\\x\\" + wide_long_part},
      {"a device", "\\\\.\\" + long_part, L"\\\\.\\" + wide_long_part},
      {"a device, with slashes", "//./" + long_part, L"//./" + wide_long_part},
      {"short absolute, kept", drive + "\\x\\data.slv", wide(drive) + L"\\x\\data.slv"},
      {"short UNC, kept", "\\\\server\\share\\data.slv", L"\\\\server\\share\\data.slv"},
      {"a device, short", "\\\\.\\PhysicalDrive1", L"\\\\.\\PhysicalDrive1"},
      {"empty", "", L""},
  };
  for (const Case &c : cases) EXPECT_EQ(as_given(c.name), c.expected) << c.what;

  // In a short directory a relative name is not made full.
  InDirectory back(system_path(dir.path));
  EXPECT_EQ(as_given("data.slv"), L"data.slv");
  EXPECT_EQ(as_given("sub\\..\\data.slv"), L"sub\\..\\data.slv");
}

TEST(WideNames, Win32ReadsReservedAndTrimmedNamesOtherwise) {
  constexpr LastComponent AS_WRITTEN = LastComponent::as_written, DEVICE = LastComponent::device,
                          TRIMMED = LastComponent::trimmed;
  struct Case {
    std::wstring component;
    LastComponent read;
  };
  std::vector<Case> cases = {
      {L"CON", DEVICE},
      {L"con", DEVICE},
      {L"Prn.slv", DEVICE},
      {L"aux.tar.gz", DEVICE},
      {L"NUL.", DEVICE},
      {L"nul ", DEVICE},
      {L"CON .slv", DEVICE},  // spaces before the extension
      {L"NUL.slv. ", DEVICE},
      {L"COM\x00b9.slv", DEVICE},  // superscript one
      {L"lpt\x00b3", DEVICE},
      {L"data.slv.", TRIMMED},
      {L"data.slv ", TRIMMED},
      {L"data.slv. .", TRIMMED},
      {L"...", TRIMMED},
      {L"data.slv", AS_WRITTEN},
      {L"CONSOLE.slv", AS_WRITTEN},
      {L"ACON.slv", AS_WRITTEN},
      {L"COM10.slv", AS_WRITTEN},
      {L"COMX", AS_WRITTEN},
      {L"LPT\x00b4", AS_WRITTEN},  // superscript four: no device
      {L"rec0001CON.slv", AS_WRITTEN},
      {L".slv", AS_WRITTEN},
      {L".", AS_WRITTEN},
      {L"..", AS_WRITTEN},
      {L"", AS_WRITTEN},
  };
  for (const wchar_t *word : {L"COM", L"LPT", L"com", L"Lpt"}) {
    for (wchar_t digit = L'0'; digit <= L'9'; digit++) {
      std::wstring device = std::wstring(word) + digit;
      cases.push_back({device, DEVICE});
      cases.push_back({device + L".slv", DEVICE});
      cases.push_back({device + L" . ", DEVICE});
    }
  }
  for (const Case &c : cases)
    EXPECT_EQ(how_win32_reads(c.component.c_str()), c.read) << testing::PrintToString(c.component);
}

// The name `name` in `dir` exactly, as the wide API takes it whatever
// Win32 would make of it.
std::wstring exact_name(const std::string &dir, const std::string &name) {
  return L"\\\\?\\" + wide(dir) + L"\\" + wide(name);
}

bool write_exactly(const std::wstring &name, const std::vector<uint8_t> &bytes) {
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool done = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size();
  CloseHandle(file);
  return done;
}

// Every file in `dir`, read and then deleted by its exact name.
std::map<std::string, std::vector<uint8_t>> take_files_exactly(const std::string &dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const fs::directory_entry &entry : fs::directory_iterator(system_path(dir))) {
    std::string name = entry.path().filename().u8string();
    std::wstring exact = exact_name(dir, name);
    HANDLE file = CreateFileW(exact.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    std::vector<uint8_t> bytes(1 << 20);
    DWORD got = 0;
    if (file == INVALID_HANDLE_VALUE ||
        !ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr))
      got = 0;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    bytes.resize(got);
    files[name] = bytes;
    DeleteFileW(exact.c_str());
  }
  return files;
}

// A name Win32 would trim is always given exactly, since the trimmed one
// may be another file; a device's name only when a file has exactly that
// name, and otherwise as the device it is.
TEST(WideNames, ANameWin32WouldReadOtherwiseIsGivenExactly) {
  TempDir dir;
  InDirectory here(system_path(dir.path));
  const std::wstring folder = wide(dir.path);
  EXPECT_EQ(as_given("data.slv."), L"\\\\?\\" + folder + L"\\data.slv.");
  EXPECT_EQ(as_given("sub/data.slv "), L"\\\\?\\" + folder + L"\\sub\\data.slv ");
  EXPECT_EQ(as_given(dir.path + "\\x\\..\\rec0001data.slv.."),
            L"\\\\?\\" + folder + L"\\rec0001data.slv..");
  EXPECT_EQ(as_given("\\\\?\\" + dir.path + "\\data.slv."), L"\\\\?\\" + folder + L"\\data.slv.");
  EXPECT_EQ(as_given("CON.slv"), L"CON.slv");
  EXPECT_EQ(as_given("nul"), L"nul");
  ASSERT_TRUE(write_exactly(exact_name(dir.path, "CON.slv"), {'x'}));
  EXPECT_EQ(as_given("CON.slv"), L"\\\\?\\" + folder + L"\\CON.slv");
  EXPECT_EQ(as_given(dir.path + "/CON.slv"), L"\\\\?\\" + folder + L"\\CON.slv");
  take_files_exactly(dir.path);
}

// Files with such names come from cameras, Linux and network shares: each
// is salvaged as any other, outputs and messages as on Linux.
TEST(WideNames, ReservedAndTrimmedNamesAreSalvagedLikeAnyOther) {
  BuiltStream stream = build_stream({3000, 5000, 700, 2000}, 43);
  for (const std::string name :
       {"CON.slv", "AUX.slv", "NUL.slv", "data.slv.", "lpt1", "com9 .slv"}) {
    TempDir dir;
    ASSERT_TRUE(write_exactly(exact_name(dir.path, name), stream.bits.bytes)) << name;
    ToolRun run = run_tool({name}, dir.path);
    ReferenceRun expected = reference_run({"selvmend", name}, stream.bits.bytes);
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.err, expected.messages) << name;
    std::map<std::string, std::vector<uint8_t>> files = {{name, stream.bits.bytes}};
    for (const ReferenceOutput &output : expected.outputs) files[output.name] = output.bytes;
    EXPECT_EQ(take_files_exactly(dir.path), files) << name;
  }
}

// End to end: the input and its outputs in a folder whose full path is 250
// characters, so that every output's full name passes 259.
TEST(WideNames, ARunInAFolderOf250CharactersWritesEveryBlock) {
  TempDir dir;
  const std::string folder = folder_of_length(dir.path, 250).u8string();
  BuiltStream stream = build_stream({3000, 5000}, 41);
  write_file(folder + "/data.slv", stream.bits.bytes);
  ToolRun run = run_tool({"data.slv"}, folder);
  ReferenceRun expected = reference_run({"selvmend", "data.slv"}, stream.bits.bytes);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, expected.messages);
  std::map<std::string, std::vector<uint8_t>> files = {{"data.slv", stream.bits.bytes}};
  for (const ReferenceOutput &output : expected.outputs) files[output.name] = output.bytes;
  EXPECT_EQ(files_in(folder), files);
}

}  // namespace
