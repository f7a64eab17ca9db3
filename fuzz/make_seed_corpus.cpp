// SPDX-License-Identifier: MIT
// Writes the fuzzer's seed corpus into a directory: framed streams and the
// ways they break, each a file well under the fuzzer's input limit.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

#include "input_limit.h"
#include "stream_builder.h"

namespace {

std::string directory;
int written = 0;
std::mt19937_64 random_bits_source(2026);

void seed(const std::string &what, BitString bits) {
  pad_to_byte(bits);
  if (bits.bytes.size() >= FUZZ_INPUT_LIMIT)
    throw std::length_error(what + " is over the input limit");
  char number[16];
  snprintf(number, sizeof number, "%04d", written++);
  write_file(directory + "/" + number + "-" + what, bits.bytes);
}

BitString noise(uint64_t count) {
  BitString s;
  append_random_bits(s, count, random_bits_source);
  return s;
}

uint64_t marker(int which) { return which % 2 ? TEST_END_MARKER : TEST_BLOCK_MARKER; }

void make_seeds() {
  seed("empty", BitString{});
  seed("noise", noise(8 * 800));

  // Well-formed streams of one to five blocks, at the listing limit and past it.
  const uint64_t lengths[] = {130, 131, 132, 200, 977, 1500, 2345};
  for (int blocks = 1; blocks <= 5; blocks++)
    for (int variant = 0; variant < 3; variant++) {
      std::vector<uint64_t> sizes;
      for (int b = 0; b < blocks; b++) sizes.push_back(lengths[(b * 3 + variant * 2 + blocks) % 7]);
      seed("stream-" + std::to_string(blocks), build_stream(sizes, random_bits_source()).bits);
    }

  // Each marker at each bit offset, opening and closing a block.
  for (unsigned offset = 0; offset < 8; offset++)
    for (int m = 0; m < 2; m++) {
      BitString s = noise(8 * 10 + offset);
      append_bits(s, marker(m), 48);
      append(s, noise(200 + offset * 13));
      append_bits(s, marker(m + 1), 48);
      append(s, noise(150));
      seed("offset-" + std::to_string(offset), s);
    }

  // Streams joined as written one after the other, with junk between them,
  // and with the first one's padding lost.
  BitString a = build_stream({500, 300}, 11).bits, b = build_stream({700}, 12).bits;
  seed("joined", joined(a, b));
  seed("joined-three", joined(joined(a, b), build_stream({131, 2000, 140}, 13).bits));
  seed("joined-junk", joined(joined(a, noise(100)), b));
  for (unsigned lost = 1; lost < 8; lost++) {
    BuiltStream c = build_stream({400}, 20 + lost);
    uint64_t exact = c.blocks.back().second + 1 + 48 + 32;
    seed("joined-unpadded", joined(truncated(c.bits, exact + 8 - lost), b));
  }

  // Cut off at every bit of the end marker and of the second block marker.
  BuiltStream two = build_stream({300, 301}, 7);
  for (uint64_t start : {two.blocks[1].second + 1, two.blocks[1].first - 48})
    for (uint64_t cut = 0; cut <= 48; cut++)
      seed("cut-" + std::to_string(cut), truncated(two.bits, start + cut));

  // Markers back to back and overlapping by up to three bits.
  for (unsigned overlap = 0; overlap <= 3; overlap++)
    for (int first = 0; first < 2; first++)
      for (int second = 0; second < 2; second++) {
        BitString s = build_stream({400}, overlap).bits;
        append_bits(s, marker(first), 48);
        append_bits(s, marker(second), 48 - overlap);
        append(s, noise(500));
        append_end_marker(s);
        seed("overlap-" + std::to_string(overlap), s);
      }

  // Files that begin with the last bits of a marker: the zeros before the
  // file complete those with leading zeros.
  for (unsigned kept = 40; kept <= 48; kept++)
    for (int m = 0; m < 2; m++) {
      BitString s;
      append_bits(s, marker(m), kept);
      append(s, noise(300));
      append_end_marker(s);
      append(s, noise(40));
      seed("leading-" + std::to_string(kept), s);
    }

  // Segments either side of the block length and trailers either side of
  // the length worth listing.
  for (uint64_t gap = 128; gap <= 132; gap++) {
    BitString s = noise(32);
    append_block_marker(s);
    append(s, noise(gap));
    append_block_marker(s);
    append(s, noise(300));
    append_end_marker(s);
    seed("gap-" + std::to_string(gap), s);
  }
  for (uint64_t tail = 38; tail <= 41; tail++) {
    BitString s = noise((8 - (48 + 300 + 48 + tail) % 8) % 8 + 32);
    append_block_marker(s);
    append(s, noise(300));
    append_end_marker(s);
    append(s, noise(tail));
    seed("tail-" + std::to_string(tail), s);
  }

  // Many markers in noise: short and long segments, many blocks.
  BitString dense;
  for (int i = 0; i < 35; i++) {
    append(dense, noise(random_bits_source() % 150));
    append_bits(dense, marker(static_cast<int>(random_bits_source() % 2)), 48);
  }
  seed("dense", dense);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  directory = argv[1];
  if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
    fprintf(stderr, "%s: cannot make %s: %s\n", argv[0], argv[1], strerror(errno));
    return 1;
  }
  try {
    make_seeds();
  } catch (const std::exception &e) {
    fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  printf("%d seeds in %s\n", written, argv[1]);
  return 0;
}
