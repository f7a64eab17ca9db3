// SPDX-License-Identifier: MIT
// Closed standard descriptors get /dev/null, and no message lands in a recovered file.
#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include "bit_channel.h"
#include "platform/platform.h"
#include "run_tool.h"
#include "selvmend.h"
#include "stream_builder.h"
#ifdef _WIN32
#include "windows_capture.h"
#endif

namespace {

// Reads of the second pass fail after its first delivery; the first pass
// reads the whole file, up to the read that finds its end.
bool first_pass_ended;
int second_pass_reads;
ptrdiff_t read_failing_in_the_second_pass(int file, void *buffer, size_t size) {
  if (first_pass_ended && ++second_pass_reads > 1) {
    errno = EIO;
    return -1;
  }
  ptrdiff_t got = read_file(file, buffer, size);
  if (got == 0) first_pass_ended = true;
  return got;
}

// With standard error closed, the files the run opens would take its
// descriptor, and the read failure's report would land in a recovered file.
TEST(StandardDescriptors, NoReportEndsUpInARecoveredFile) {
  // Block 2 is open when the second delivery fails to come.
  BuiltStream stream = build_stream({CHANNEL_BUFFER_SIZE * 4, CHANNEL_BUFFER_SIZE * 24, 300}, 27);
  auto [first, last] = stream.blocks[1];
  std::vector<uint8_t> whole = one_block_stream(slice(stream.bits, first, last - first + 1));
  for (std::vector<int> closed : {std::vector<int>{1, 2}, {0, 2}}) {
    std::string what = "closed " + std::to_string(closed[0]) + " and " + std::to_string(closed[1]);
    TempDir dir;
    write_file(dir / "in.slv", stream.bits.bytes);
    ToolRun run = run_in_child([&] {
      if (!enter_directory(dir.path)) return 99;
      first_pass_ended = false;
      second_pass_reads = 0;
      channel_read = read_failing_in_the_second_pass;
      for (int file : closed) close_file(file);
      std::string program = "selvmend", name = "in.slv";
      char *argv[] = {program.data(), name.data(), nullptr};
      return run_selvmend(2, argv);
    });
    EXPECT_EQ(run.status, 1) << what;
    auto files = files_in(dir.path);
    EXPECT_EQ(files.size(), 3u) << what;
    ASSERT_EQ(files.count("rec0002in.slv"), 1u) << what;
    const std::vector<uint8_t> &partial = files["rec0002in.slv"];
    // What reached the file is the start of the block's stream, and only that.
    EXPECT_LT(partial.size(), whole.size()) << what;
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), whole.begin())) << what;
  }
}

#ifdef _WIN32
// Starts `program` with `arguments` in `dir`, on no console and with no
// standard handle at all (`none`: null, or the invalid handle), and waits
// for its exit status.
int start_without_standard_handles(const std::string &program, const std::string &arguments,
                                   const std::string &dir, HANDLE none) {
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = start.hStdOutput = start.hStdError = none;
  std::wstring path = wide(program), line = L"\"" + path + L"\" " + wide(arguments),
               folder = wide(dir);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      folder.c_str(), &start, &process))
    return -1;
  CloseHandle(process.hThread);
  DWORD code = 0;
  if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 125);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

// Windows' C library keeps a standard descriptor that came without a handle
// taken, answering -2 for its handle: each is still given the null device
// (the probe fills them as the tool does, and says which stayed empty), and
// the tool started so recovers its blocks.
TEST(StandardDescriptors, AProcessStartedWithoutStandardHandlesGetsTheNullDevice) {
  BuiltStream stream = build_stream({300, 400}, 28);
  for (HANDLE none : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    const char *form = none == nullptr ? "null handles" : "invalid handles";
    TempDir dir;
    EXPECT_EQ(start_without_standard_handles(STANDARD_HANDLES_PROBE, "", dir.path, none), 0)
        << form << ": bits 0 to 2 for descriptors left without the null device, 8 for a "
        << "failed write to standard error";
    write_file(dir / "in.slv", stream.bits.bytes);
    EXPECT_EQ(start_without_standard_handles(SELVMEND_EXE, "in.slv", dir.path, none), 0) << form;
    auto files = files_in(dir.path);
    EXPECT_EQ(files.size(), 3u) << form;
    for (size_t i = 0; i < stream.blocks.size(); i++) {
      auto [first, last] = stream.blocks[i];
      EXPECT_EQ(files["rec000" + std::to_string(i + 1) + "in.slv"],
                one_block_stream(slice(stream.bits, first, last - first + 1)))
          << form << ", block " << i + 1;
    }
  }
}
#endif

}  // namespace
