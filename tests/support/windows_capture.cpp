// SPDX-License-Identifier: MIT
// Capture files and pipes for children on Windows.
#include "windows_capture.h"

#include <stdexcept>

namespace {

// Converts strict UTF-8 in two calls, the first to measure and check, the second to fill. Empty
// text returns early because MultiByteToWideChar fails on a length of zero.
std::wstring wide_utf8(const std::string &utf8) {
  if (utf8.empty()) return std::wstring();
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                   static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) throw std::runtime_error("not UTF-8: " + utf8);
  std::wstring text(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
  return text;
}

}  // namespace

std::wstring wide(const std::string &utf8) {
  // The three bytes of a surrogate (ED A0-BF 80-BF) are the one thing
  // WTF-8 adds to UTF-8; everything between them is UTF-8.
  std::wstring text;
  // Start of the bytes not yet converted; everything before it is already in `text`.
  size_t run = 0;
  for (size_t i = 0; i + 2 < utf8.size(); i++) {
    auto byte = [&](size_t at) { return static_cast<unsigned char>(utf8[at]); };
    // Plain UTF-8 may also hold ED, but followed by 80 to 9F, so the second byte decides.
    if (byte(i) != 0xed || byte(i + 1) < 0xa0 || byte(i + 1) > 0xbf || (byte(i + 2) & 0xc0) != 0x80)
      continue;
    text += wide_utf8(utf8.substr(run, i - run));
    // Six bits come from each of the last two bytes: ED B2 A9 gives 0xD000 | 0xC80 | 0x29, which
    // is 0xDCA9.
    text += static_cast<wchar_t>(0xd000 | ((byte(i + 1) & 0x3f) << 6) | (byte(i + 2) & 0x3f));
    run = i + 3;
    // With the loop's own step this passes all three bytes.
    i += 2;
  }
  return text + wide_utf8(utf8.substr(run));
}

HANDLE new_capture_file(bool inheritable) {
  wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
  // With a unique number of 0, GetTempFileNameW creates the file to claim the name, so the open
  // below has to accept an existing one.
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"slv", 0, name) == 0)
    throw std::runtime_error("no name for a capture file");
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, inheritable ? TRUE : FALSE};
  HANDLE file = CreateFileW(
      name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make a capture file");
  return file;
}

namespace {

// Stops at zero bytes, the end of a file, or at a failed read, which is how a pipe reports that
// its writers are gone.
std::string read_to_end(HANDLE file) {
  std::string text;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

DWORD WINAPI drain(void *given) {
  auto *pipe = static_cast<PipeCapture *>(given);
  pipe->text = read_to_end(pipe->reader);
  return 0;
}

}  // namespace

// Rewinds first, because writes through this handle or an inherited copy move the same file
// position.
std::string read_capture(HANDLE file) {
  LARGE_INTEGER start = {};
  std::string text;
  if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) text = read_to_end(file);
  CloseHandle(file);
  return text;
}

void start_pipe_capture(PipeCapture *pipe, bool inheritable) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, inheritable ? TRUE : FALSE};
  // CreatePipe gives both ends the same inheritance, so it is taken back from the reader; a child
  // gets the writing end alone.
  if (!CreatePipe(&pipe->reader, &pipe->writer, &inherit, 0) ||
      !SetHandleInformation(pipe->reader, HANDLE_FLAG_INHERIT, 0))
    throw std::runtime_error("cannot make a pipe");
  // The thread writes to `pipe->text` through this pointer, so the PipeCapture must stay in place
  // until finish_pipe_capture returns.
  pipe->thread = CreateThread(nullptr, 0, drain, pipe, 0, nullptr);
  if (pipe->thread == nullptr) throw std::runtime_error("cannot start the pipe's reader");
}

std::string finish_pipe_capture(PipeCapture *pipe) {
  // Does not return while a copy of the writer is open, this process's own included. After it the
  // thread has ended, so `text` can be read without a lock.
  WaitForSingleObject(pipe->thread, INFINITE);
  CloseHandle(pipe->thread);
  CloseHandle(pipe->reader);
  return pipe->text;
}
