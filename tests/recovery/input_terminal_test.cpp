// SPDX-License-Identifier: MIT
// A terminal as the input: the reads of each pass wait for its bytes.
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "expected_text.h"
#include "recovery/extract.h"
#include "recovery/scan.h"
#include "run_context.h"
#include "run_tool.h"
#include "stream_builder.h"

namespace {

// A terminal that passes its bytes through as they are, in lines, and
// takes `end` at the start of a line for the end of the data.
bool set_plain_modes(int terminal, unsigned char end) {
  struct termios modes;
  if (tcgetattr(terminal, &modes) != 0) return false;
  cfmakeraw(&modes);
  modes.c_iflag = 0;
  modes.c_lflag = ICANON;
  for (int character : {VERASE, VKILL, VEOL, VEOL2}) modes.c_cc[character] = _POSIX_VDISABLE;
  modes.c_cc[VEOF] = end;
  return tcsetattr(terminal, TCSANOW, &modes) == 0;
}

// Types `bytes` into the terminal from a child process, once the reader has
// had time to ask for them.
pid_t type_later(int master, const std::vector<uint8_t> &bytes) {
  pid_t typist = fork();
  if (typist == 0) {
    usleep(300000);
    _exit(write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) ? 0 : 1);
  }
  return typist;
}

// A terminal as the input: each pass's reads wait for bytes that arrive only
// after they were asked for, rather than fail at once as non-blocking ones
// would ("Resource temporarily unavailable").
TEST(InputFile, ReadsOfATerminalWaitForItsBytes) {
  TempDir dir;
  BuiltStream stream = build_stream({300, 400}, 5);
  const std::vector<uint8_t> &bytes = stream.bits.bytes;
  unsigned char end = 1;
  while (end == '\n' || std::count(bytes.begin(), bytes.end(), end) > 0) end++;
  // The bytes, then the end at the start of a line: one more when they do
  // not end a line themselves.
  std::vector<uint8_t> typed = bytes;
  typed.push_back(end);
  if (bytes.back() != '\n') typed.push_back(end);
  ToolRun run = run_in_child([&] {
    alarm(20);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 97;
    const char *name = ptsname(master);
    // Held open for the whole run, so that the terminal keeps its modes.
    int terminal = name == nullptr ? -1 : open(name, O_RDWR | O_NOCTTY);
    if (terminal < 0 || !set_plain_modes(terminal, end)) return 97;
    // The outputs go next to the link, not into /dev/pts.
    if (symlink(name, (dir / "in.slv").c_str()) != 0 || chdir(dir.path.c_str()) != 0) return 97;
    snprintf(program_name, NAME_BUFFER_SIZE, "selvmend");
    snprintf(input_path, NAME_BUFFER_SIZE, "in.slv");
    int typed_well;
    pid_t typist = type_later(master, typed);
    scan();
    if (waitpid(typist, &typed_well, 0) != typist || typed_well != 0) return 98;
    fflush(stderr);
    typist = type_later(master, typed);
    extract();
    if (waitpid(typist, &typed_well, 0) != typist || typed_well != 0) return 98;
    return 0;
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, whole_run_messages(stream.blocks, "in.slv"));
  auto files = files_in(dir.path);
  for (size_t i = 0; i < stream.blocks.size(); i++) {
    auto [first, last] = stream.blocks[i];
    EXPECT_EQ(files["rec000" + std::to_string(i + 1) + "in.slv"],
              one_block_stream(slice(stream.bits, first, last - first + 1)))
        << i;
  }
}

}  // namespace
