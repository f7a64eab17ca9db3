// SPDX-License-Identifier: MIT
// Writes a small damaged Selvane file to try the tool on: a five-block
// stream with a few bits flipped inside block 2 and the file cut off in the
// middle of block 5, as an interrupted copy would leave it.
#include <cstdio>
#include <exception>

#include "stream_builder.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  try {
    BuiltStream stream = build_stream({23456, 41000, 8191, 30000, 52000}, 2026);
    for (uint64_t bit = stream.blocks[1].first + 1000; bit < stream.blocks[1].first + 1064;
         bit += 7)
      flip_bit(stream.bits, bit);
    BitString damaged = truncated(stream.bits, stream.blocks[4].first + 20000);
    pad_to_byte(damaged);
    write_file(argv[1], damaged.bytes);
  } catch (const std::exception &e) {
    fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
