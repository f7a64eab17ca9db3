// SPDX-License-Identifier: MIT
// A pseudo console for the tests on Windows, and what its screens show.
#include "windows_console.h"

#include <cwchar>
#include <vector>

// The headers declare the attribute for Windows 10 1809 and later alone.
#ifndef PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE
#define PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE ProcThreadAttributeValue(22, FALSE, TRUE, FALSE)
#endif

namespace {

// Windows 10 1809 and later, and wine; asked for by name, so that the test
// program still starts where there are none.
using CreatePseudoConsoleCall = HRESULT(WINAPI *)(COORD, HANDLE, HANDLE, DWORD, void **);

constexpr SHORT CONSOLE_COLUMNS = 120, WINDOW_ROWS = 50;
// Room for the listings the tests print before a screen scrolls.
constexpr SHORT SCREEN_ROWS = 2000;

DWORD WINAPI discard(void *pipe) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  return 0;
}

// What the console renders for a terminal goes down a pipe nobody shows;
// it is read, lest the console wait on a full pipe.
bool start_pseudo_console(void **console) {
  auto create = reinterpret_cast<CreatePseudoConsoleCall>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreatePseudoConsole")));
  HANDLE input_reader, input_writer, output_reader, output_writer;
  if (create == nullptr || !CreatePipe(&input_reader, &input_writer, nullptr, 0)) return false;
  if (!CreatePipe(&output_reader, &output_writer, nullptr, 0)) return false;
  if (create({CONSOLE_COLUMNS, WINDOW_ROWS}, input_reader, output_writer, 0, console) != S_OK)
    return false;
  HANDLE drain = CreateThread(nullptr, 0, discard, output_reader, 0, nullptr);
  if (drain == nullptr) return false;
  CloseHandle(drain);
  return true;
}

// A process can only attach to a console some other process is on: the
// command interpreter is started on it, waiting on a pipe that never
// speaks, until this process is on the console too.
bool attach_through_a_keeper(void *console) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console,
                                 sizeof console, nullptr, nullptr))
    return false;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE silence_reader, silence_writer;
  if (!CreatePipe(&silence_reader, &silence_writer, &inherit, 0)) return false;
  SetHandleInformation(silence_writer, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_device = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
  wchar_t interpreter[MAX_PATH + 16];
  UINT length = GetSystemDirectoryW(interpreter, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  wcscat(interpreter, L"\\cmd.exe");
  std::wstring line = L"cmd.exe /q /k";
  STARTUPINFOEXW start = {};
  start.StartupInfo.cb = sizeof start;
  start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  start.StartupInfo.hStdInput = silence_reader;
  start.StartupInfo.hStdOutput = null_device;
  start.StartupInfo.hStdError = null_device;
  start.lpAttributeList = attributes;
  PROCESS_INFORMATION keeper = {};
  bool started =
      CreateProcessW(interpreter, line.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                     nullptr, nullptr, &start.StartupInfo, &keeper) != 0;
  DeleteProcThreadAttributeList(attributes);
  CloseHandle(silence_reader);
  CloseHandle(null_device);
  bool attached = false;
  if (started) {
    FreeConsole();
    // The keeper reaches the console as it starts up.
    for (int attempt = 0; attempt < 500 && !attached; attempt++) {
      attached = AttachConsole(keeper.dwProcessId) != 0;
      if (!attached) Sleep(10);
    }
    TerminateProcess(keeper.hProcess, 0);
    CloseHandle(keeper.hProcess);
    CloseHandle(keeper.hThread);
  }
  CloseHandle(silence_writer);
  return attached;
}

bool on_test_console() {
  static const bool attached = [] {
    void *console = nullptr;
    return start_pseudo_console(&console) && attach_through_a_keeper(console);
  }();
  return attached;
}

std::string row_at(HANDLE screen, SHORT row, SHORT width) {
  std::wstring text(static_cast<size_t>(width), L' ');
  DWORD got = 0;
  if (!ReadConsoleOutputCharacterW(screen, text.data(), static_cast<DWORD>(width), {0, row}, &got))
    return std::string();
  text.resize(got);
  text.erase(text.find_last_not_of(L' ') + 1);
  if (text.empty()) return std::string();
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length,
                      nullptr, nullptr);
  return utf8;
}

}  // namespace

HANDLE new_console_screen(int columns) {
  if (!on_test_console()) return INVALID_HANDLE_VALUE;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE screen =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (screen == INVALID_HANDLE_VALUE) return screen;
  SHORT width = columns > 0 ? static_cast<SHORT>(columns) : CONSOLE_COLUMNS;
  // The window first, which may be no larger than the buffer.
  SMALL_RECT window = {0, 0, static_cast<SHORT>(width - 1), WINDOW_ROWS - 1};
  if (!SetConsoleWindowInfo(screen, TRUE, &window) ||
      !SetConsoleScreenBufferSize(screen, {width, SCREEN_ROWS})) {
    CloseHandle(screen);
    return INVALID_HANDLE_VALUE;
  }
  return screen;
}

std::vector<std::string> console_rows(HANDLE screen) {
  CONSOLE_SCREEN_BUFFER_INFO information;
  std::vector<std::string> rows;
  if (!GetConsoleScreenBufferInfo(screen, &information)) return rows;
  // Nothing is written below the cursor.
  for (SHORT row = 0; row <= information.dwCursorPosition.Y; row++)
    rows.push_back(row_at(screen, row, information.dwSize.X));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::string console_cursor_row(HANDLE screen) {
  CONSOLE_SCREEN_BUFFER_INFO information;
  if (!GetConsoleScreenBufferInfo(screen, &information)) return std::string();
  return row_at(screen, information.dwCursorPosition.Y, information.dwSize.X);
}
