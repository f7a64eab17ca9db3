// SPDX-License-Identifier: MIT
// Standard error takes each message in one call of the system: on POSIX one
// write, on a Windows console one WriteConsoleW with every character whole.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#ifdef _WIN32
#include "platform/windows/windows_system.h"
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "expected_text.h"
#include "platform/platform.h"
#include "run_context.h"
#include "run_tool.h"
#include "selvmend.h"
#include "stream_builder.h"

namespace {

// The lines of `text`, each with its line end.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start + 1));
  }
  return lines;
}

#ifndef _WIN32

// The tool's standard error as a socket that keeps each write a packet of
// its own: the packets are the tool's writes.
TEST(StandardError, EachLineOfTheToolIsOneWrite) {
  BuiltStream stream = build_stream({3000, 5000}, 43);
  // The usage line holds the program's name twice, here at its longest.
  const std::string long_program(NAME_BUFFER_SIZE - 1, '\x01');
  const std::string shown_program = [&] {
    std::string shown;
    for (size_t i = 0; i < long_program.size(); i++) shown += "\\001";
    return shown;
  }();
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string program, expected;
  };
  const Case cases[] = {
      {"a whole run",
       {"data.slv"},
       "selvmend",
       BANNER + whole_run_messages(stream.blocks, "data.slv")},
      {"the usage",
       {},
       long_program,
       BANNER + shown_program + ": usage is `" + shown_program + " damaged_file_name'.\n" +
           "\trestrictions on size of recovered file: None\n"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    write_file(dir / "data.slv", stream.bits.bytes);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    ToolRun run = run_tool(c.args, dir.path, c.program, [&] {
      dup2(ends[1], 2);
      close(ends[0]);
      close(ends[1]);
    });
    close(ends[1]);
    std::vector<std::string> writes;
    char packet[65536];
    for (ssize_t got; (got = recv(ends[0], packet, sizeof packet, 0)) > 0;)
      writes.emplace_back(packet, static_cast<size_t>(got));
    close(ends[0]);
    EXPECT_EQ(run.status, c.args.empty() ? 1 : 0) << c.what;
    EXPECT_EQ(writes, lines_of(c.expected)) << c.what;
  }
}

#else

int console_writes;

BOOL WINAPI counted_console_write(HANDLE console, const void *text, DWORD units, DWORD *written,
                                  void *reserved) {
  console_writes++;
  return WriteConsoleW(console, text, units, written, reserved);
}

// A Greek name on a console, from the .exe and from a run whose calls to
// the console are counted: each line one call, every letter shown as such
// (a character split across two calls would show as replacement characters
// on older consoles, and under wine).
TEST(StandardError, AConsoleGetsEachLineInOneCallWithItsCharactersWhole) {
  BuiltStream stream = build_stream({3000, 5000}, 43);
  const std::string name = "ωμέγα.slv";
  const std::string expected = BANNER + whole_run_messages(stream.blocks, name);
  TempDir dir;
  write_file(dir / name, stream.bits.bytes);
  ToolRun shown = run_tool({name}, dir.path, "selvmend", {}, ErrorSink::terminal);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.err, expected);

  console_writes = 0;
  ToolRun counted = run_in_child(ErrorSink::terminal, [&] {
    if (!enter_directory(dir.path)) return 99;
    console_write = counted_console_write;
    std::string program = "selvmend", input = name;
    char *argv[] = {program.data(), input.data(), nullptr};
    return run_selvmend(2, argv);
  });
  EXPECT_EQ(counted.status, 0);
  EXPECT_EQ(counted.err, expected);
  EXPECT_EQ(console_writes, static_cast<int>(lines_of(expected).size()));
}

// A text longer than what is converted at a time goes in pieces that end
// between two characters, wherever the cut would fall inside one.
TEST(StandardError, ALongTextGoesToAConsoleInPiecesOfWholeCharacters) {
  struct Case {
    std::string lead, character;  // the text: lead, then the character again and again
  };
  const Case cases[] = {{"", "€"}, {"x", "€"}, {"xy", "€"}, {"x", "ω"}};
  for (const Case &c : cases) {
    std::string text = c.lead;
    while (text.size() < 6000) text += c.character;
    console_writes = 0;
    ToolRun run = run_in_child(ErrorSink::terminal, [&] {
      console_write = counted_console_write;
      return write_standard_error(text.data(), text.size()) ? 0 : 1;
    });
    std::string rows = run.err;
    rows.erase(std::remove(rows.begin(), rows.end(), '\n'), rows.end());
    EXPECT_EQ(run.status, 0) << c.lead << c.character;
    EXPECT_EQ(rows, text) << c.lead << c.character;
    EXPECT_EQ(console_writes, 2) << c.lead << c.character;
  }
}

#endif

}  // namespace
