// SPDX-License-Identifier: MIT
// The floor under the tool's run time: the tool's own system calls with no
// work between them. From the block listing of a run of the tool it reads
// the input twice in the tool's read size, queries the name limit once and,
// per block, writes the writing line, removes what stands at the output's
// name, creates the output anew and writes it in the tool's write sizes,
// straight from the read buffer, interleaved with the second pass's reads
// as the tool interleaves them. No search, no bit work.
//
//   syscall_skeleton LISTING INPUT   replays a run; LISTING is the tool's
//                                    standard error from a run on INPUT
//   syscall_skeleton --read-pass INPUT
//                                    one bare pass of reads over INPUT
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bit_channel.h"
#include "stream_format.h"

namespace {

// The tool's read and write size.
constexpr size_t BUFFER_SIZE = CHANNEL_BUFFER_SIZE;
// The header and a block marker before the bits, an end marker and the
// check value after them.
constexpr uint64_t FRAMING_BITS = 8 * sizeof STREAM_HEADER + 2 * MARKER_BITS + CHECK_VALUE_BITS;

struct Block {
  uint64_t first, last;  // bit positions, inclusive
};

[[noreturn]] void fail(const char *what, const char *name) {
  fprintf(stderr, "syscall_skeleton: %s `%s': %s\n", what, name, strerror(errno));
  exit(1);
}

std::vector<Block> read_listing(const char *name) {
  FILE *listing = fopen(name, "r");
  if (listing == nullptr) fail("can't read", name);
  std::vector<Block> blocks;
  char line[512];
  while (fgets(line, sizeof line, listing) != nullptr) {
    int number;
    Block block;
    char rest[8] = "";
    if (sscanf(line, "   block %d runs from %" SCNu64 " to %" SCNu64 "%7s", &number, &block.first,
               &block.last, rest) >= 3 &&
        rest[0] == '\0')
      blocks.push_back(block);
  }
  fclose(listing);
  return blocks;
}

unsigned char buffer[BUFFER_SIZE];

// Reads the file to its end; returns the last read's size, 0 at the end.
ssize_t read_some(int file, const char *name) {
  ssize_t got;
  do {
    got = read(file, buffer, BUFFER_SIZE);
  } while (got < 0 && errno == EINTR);
  if (got < 0) fail("can't read", name);
  return got;
}

void read_pass(const char *name) {
  int file = open(name, O_RDONLY | O_CLOEXEC);
  if (file < 0) fail("can't open", name);
  while (read_some(file, name) > 0) {
  }
  close(file);
}

void write_out(int file, size_t count, const char *name) {
  for (size_t done = 0; done < count;) {
    ssize_t put = write(file, buffer, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) fail("can't write", name);
    done += static_cast<size_t>(put);
  }
}

// One output as the tool holds it: bytes buffered, written when the buffer is full.
struct Output {
  int file = -1;
  uint64_t left = 0;  // bytes still to come
  size_t held = 0;  // bytes in the tool's buffer
};

// The tool has taken the bytes up to `bytes_read`: the output gets those of
// its bytes that this read made available.
void advance(Output &out, uint64_t available, const char *name) {
  while (out.left > 0 && available > 0) {
    uint64_t room = BUFFER_SIZE - out.held;
    uint64_t step = available < room ? available : room;
    if (step > out.left) step = out.left;
    out.held += static_cast<size_t>(step);
    out.left -= step;
    available -= step;
    if (out.held == BUFFER_SIZE && out.left > 0) {
      write_out(out.file, out.held, name);
      out.held = 0;
    }
  }
}

void replay(const char *listing, const char *name) {
  std::vector<Block> blocks = read_listing(listing);
  fprintf(stderr, "syscall_skeleton: searching for block boundaries ...\n");
  read_pass(name);
  for (size_t i = 0; i < blocks.size(); i++)
    fprintf(stderr, "   block %zu runs from %" PRIu64 " to %" PRIu64 "\n", i + 1, blocks[i].first,
            blocks[i].last);
  if (blocks.empty()) return;

  fprintf(stderr, "syscall_skeleton: splitting into blocks\n");
  int input = open(name, O_RDONLY | O_CLOEXEC);
  struct stat input_stat;
  if (input < 0 || fstat(input, &input_stat) != 0) fail("can't open", name);
  std::string dir(name), base(name);
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "" : dir.substr(0, slash + 1);
  base = base.substr(dir.size());

  // The tool asks once per run which form of name the file system takes.
  pathconf(name, _PC_NAME_MAX);

  size_t next = 0;
  Output out;
  uint64_t begin = 0;  // bit position of the current read's first bit
  for (;;) {
    ssize_t got = read_some(input, name);
    if (got == 0) break;
    uint64_t end = begin + 8 * static_cast<uint64_t>(got);
    uint64_t from = begin;
    for (;;) {
      if (out.file < 0) {
        if (next == blocks.size() || blocks[next].first > end) break;
        const Block &b = blocks[next];
        char output[512];
        snprintf(output, sizeof output, "%srec%04zu%s", dir.c_str(), next + 1, base.c_str());
        fprintf(stderr, "   writing block %zu to `%s' ...\n", next + 1, output);
        // As the tool does: whatever stands at the name goes, and a new file is made.
        struct stat existing;
        if (lstat(output, &existing) == 0 && unlink(output) != 0) fail("can't remove", output);
        out.file = open(output, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (out.file < 0) fail("can't write", output);
        out.left = (b.last - b.first + 1 + FRAMING_BITS + 7) / 8;
        out.held = 0;
        from = b.first > begin ? b.first : begin;
        // The header and marker go in before the block's bits.
        advance(out, 10, name);
      }
      const Block &b = blocks[next];
      uint64_t to = b.last + 1 < end ? b.last + 1 : end;
      uint64_t byte_from = from / 8, byte_to = to / 8;
      if (b.last >= end) {
        advance(out, byte_to - byte_from, name);
        break;
      }
      // The block ends here: the rest of its bytes and the tail, then the close.
      advance(out, out.left, name);
      write_out(out.file, out.held, name);
      close(out.file);
      out = Output();
      from = to;
      if (++next == blocks.size()) {
        fprintf(stderr, "syscall_skeleton: finished\n");
        close(input);
        return;
      }
    }
    begin = end;
  }
  close(input);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "--read-pass") == 0) {
    read_pass(argv[2]);
    return 0;
  }
  if (argc == 3) {
    replay(argv[1], argv[2]);
    return 0;
  }
  fprintf(stderr, "usage: syscall_skeleton LISTING INPUT | --read-pass INPUT\n");
  return 2;
}
