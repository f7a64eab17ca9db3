// SPDX-License-Identifier: MIT
// The floor under a scan split N ways: N threads, each reading one range of
// the file with positioned reads into a buffer of its own, as the tool's
// workers do, and doing nothing with the bytes. With N = 1 it is one bare
// pass of positioned reads.
//
//   parallel_read N INPUT
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bit_channel.h"
#include "recovery/scan_workers.h"

namespace {

// The tool's read size; its ranges start at multiples of split_scan_unit.
constexpr size_t BUFFER_SIZE = CHANNEL_BUFFER_SIZE;

int input;
bool failed;

void read_range(uint64_t begin, uint64_t end) {
  std::vector<unsigned char> buffer(BUFFER_SIZE);
  for (uint64_t at = begin; at < end;) {
    size_t want = end - at < BUFFER_SIZE ? static_cast<size_t>(end - at) : BUFFER_SIZE;
    ssize_t got = pread(input, buffer.data(), want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) failed = true;
      return;
    }
    at += static_cast<uint64_t>(got);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 || atoi(argv[1]) < 1) {
    fprintf(stderr, "usage: parallel_read N INPUT\n");
    return 2;
  }
  int count = atoi(argv[1]);
  input = open(argv[2], O_RDONLY);
  struct stat found;
  if (input < 0 || fstat(input, &found) != 0) {
    fprintf(stderr, "parallel_read: can't read `%s': %s\n", argv[2], strerror(errno));
    return 1;
  }
  auto size = static_cast<uint64_t>(found.st_size);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; i++) {
    uint64_t step = split_scan_unit;
    uint64_t begin = i == 0 ? 0 : size / count * i / step * step;
    uint64_t end = i == count - 1 ? size : size / count * (i + 1) / step * step;
    threads.emplace_back(read_range, begin, end);
  }
  for (std::thread &thread : threads) thread.join();
  if (failed) {
    fprintf(stderr, "parallel_read: a read of `%s' failed\n", argv[2]);
    return 1;
  }
  return 0;
}
