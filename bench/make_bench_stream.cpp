// SPDX-License-Identifier: MIT
// Writes the inputs the benchmarks run on: a well-formed stream of blocks of
// about 900 kB whose lengths vary, so that the markers fall at every bit
// offset, plain random bytes that hold no marker at all, or a near miss: a
// piece of a marker repeated, which looks like a marker to a quick filter
// at every repetition and never is one. The same arguments always give the
// same file.
//
//   make_bench_stream OUT SIZE_MIB [--random | --near-miss KIND]
//
// KIND: bytes2to4    the block marker's bytes 2 to 4, repeated
//       end-shift5   the 24 end-marker bits that fill three whole bytes when
//                    the marker starts 5 bits into a byte, repeated
//       MARKER-CHANGE-atOFFSET
//                    MARKER (block or end) changed one way, repeated, each
//                    repetition starting OFFSET (0 to 7) bits into a byte:
//                    CHANGE is byteN-wrong (byte N, 1 to 6, with one bit
//                    flipped), byteN-other (byte N taken from the other
//                    marker), first-bit or last-bit (that bit flipped)
//
// Prints one line to standard output: blocks=N bytes=B offsets=K, where K is
// how many of the 8 bit offsets the markers start at.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "stream_builder.h"

namespace {

constexpr uint64_t NOMINAL_BLOCK_BITS = 900000 * 8;
// Spread of the lengths around the nominal one, in bits.
constexpr uint64_t BLOCK_SPREAD_BITS = 16000;
constexpr uint64_t MARKER_BITS = 48;
constexpr uint64_t MASK48 = (uint64_t{1} << MARKER_BITS) - 1;
constexpr uint64_t FIRST_SEED = 20260;

// Counts every place, at any bit offset, where a marker's 48 bits end, with
// the bits before the file taken as zeros, as the tool takes them. A marker
// that ends in some byte covers the two whole bytes before it, so that pair
// rules out nearly every place at once.
class MarkerCounter {
 public:
  MarkerCounter() {
    for (unsigned shift = 0; shift < 8; shift++)
      for (uint64_t marker : {TEST_BLOCK_MARKER, TEST_END_MARKER}) {
        auto pair = static_cast<unsigned>((marker >> (8 - shift)) & 0xffff);
        possible_[pair / 8] = static_cast<uint8_t>(possible_[pair / 8] | (1u << (pair % 8)));
      }
  }
  void feed(const uint8_t *bytes, size_t count) {
    // In locals: stores through a byte pointer could otherwise touch the members.
    uint64_t window = window_;
    uint64_t found = found_;
    for (size_t i = 0; i < count; i++) {
      window = (window << 8) | bytes[i];
      auto pair = static_cast<unsigned>((window >> 8) & 0xffff);
      if (((possible_[pair / 8] >> (pair % 8)) & 1) == 0) continue;
      for (unsigned shift = 0; shift < 8; shift++) {
        uint64_t bits = (window >> shift) & MASK48;
        if (bits == TEST_BLOCK_MARKER || bits == TEST_END_MARKER) found++;
      }
    }
    window_ = window;
    found_ = found;
  }
  uint64_t found() const { return found_; }

 private:
  uint8_t possible_[65536 / 8] = {};
  uint64_t window_ = 0;
  uint64_t found_ = 0;
};

struct Summary {
  uint64_t blocks = 0;
  uint64_t bytes = 0;
  unsigned offsets = 0;  // bit k set: some marker starts k bits into a byte
  uint64_t markers_found = 0;
};

class Output {
 public:
  explicit Output(const char *path) : path_(path), file_(fopen(path, "wb")) {
    if (file_ == nullptr) fail("cannot create");
  }
  ~Output() {
    if (file_ != nullptr) fclose(file_);
  }
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  void write(const uint8_t *bytes, size_t count) {
    counter_.feed(bytes, count);
    if (fwrite(bytes, 1, count, file_) != count) fail("cannot write");
    written_ += count;
  }
  // Hands over the whole bytes of s and keeps only its unfinished last byte,
  // so a gigabyte never sits in memory.
  void drain(BitString &s) {
    size_t whole = static_cast<size_t>(s.size / 8);
    write(s.bytes.data(), whole);
    s.bytes.erase(s.bytes.begin(), s.bytes.begin() + static_cast<long>(whole));
    s.size %= 8;
  }
  void finish() {
    if (fclose(file_) != 0) fail("cannot write");
    file_ = nullptr;
  }
  uint64_t written() const { return written_; }
  uint64_t markers_found() const { return counter_.found(); }

 private:
  [[noreturn]] void fail(const char *what) const {
    fprintf(stderr, "make_bench_stream: %s %s: %s\n", what, path_.c_str(), strerror(errno));
    exit(1);
  }
  std::string path_;
  FILE *file_;
  MarkerCounter counter_;
  uint64_t written_ = 0;
};

Summary write_stream(const char *path, uint64_t size_bytes, uint64_t seed) {
  std::mt19937_64 random(seed);
  Output out(path);
  Summary summary;
  const uint64_t target_bits = size_bytes * 8;
  const uint64_t tail_bits = MARKER_BITS + 32;  // end marker and stream check value
  uint64_t done_bits = 0;  // bits already handed to `out`
  BitString s;
  s.bytes.reserve(NOMINAL_BLOCK_BITS / 8 + BLOCK_SPREAD_BITS);
  append_header(s);
  for (;;) {
    uint64_t position = done_bits + s.size;
    uint64_t room = target_bits - position - tail_bits - MARKER_BITS;
    uint64_t length = NOMINAL_BLOCK_BITS - BLOCK_SPREAD_BITS / 2 + random() % BLOCK_SPREAD_BITS;
    // The last block takes what is left, so the file has exactly the size asked.
    bool last = room < length + MARKER_BITS + NOMINAL_BLOCK_BITS / 2;
    if (last) length = room;
    summary.offsets |= 1u << (position % 8);
    append_block_marker(s);
    append_random_bits(s, length, random);
    summary.blocks++;
    done_bits += s.size - s.size % 8;
    out.drain(s);
    if (last) break;
  }
  append_end_marker(s);
  append_bits(s, random(), 32);
  pad_to_byte(s);
  out.drain(s);
  out.finish();
  summary.bytes = out.written();
  summary.markers_found = out.markers_found();
  return summary;
}

Summary write_random(const char *path, uint64_t size_bytes, uint64_t seed) {
  std::mt19937_64 random(seed);
  Output out(path);
  std::vector<uint8_t> chunk(size_t{1} << 20);
  for (uint64_t left = size_bytes; left > 0;) {
    size_t count = left < chunk.size() ? static_cast<size_t>(left) : chunk.size();
    // Sizes are whole MiB, so whole words fill the chunk.
    // Most significant byte first, so every machine writes the same bytes.
    for (size_t i = 0; i < count; i += 8) {
      uint64_t word = random();
      for (int j = 7; j >= 0; j--, word >>= 8)
        chunk[i + static_cast<size_t>(j)] = static_cast<uint8_t>(word);
    }
    out.write(chunk.data(), count);
    left -= count;
  }
  out.finish();
  Summary summary;
  summary.bytes = out.written();
  summary.markers_found = out.markers_found();
  return summary;
}

// A near miss: `unit` repeated, after `lead` zero bits.
struct NearMiss {
  BitString unit;
  unsigned lead = 0;
};

// The marker with one change, as MARKER-CHANGE-atOFFSET names it (see the
// top of this file); false for a name that is not of that form.
bool changed_marker(const std::string &kind, NearMiss &miss) {
  std::smatch part;
  static const std::regex form(
      "(block|end)-(byte([1-6])-(wrong|other)|first-bit|last-bit)-at([0-7])");
  if (!std::regex_match(kind, part, form)) return false;
  bool block = part[1] == "block";
  uint64_t marker = block ? TEST_BLOCK_MARKER : TEST_END_MARKER;
  uint64_t other = block ? TEST_END_MARKER : TEST_BLOCK_MARKER;
  if (part[2] == "first-bit") {
    marker ^= uint64_t{1} << (MARKER_BITS - 1);
  } else if (part[2] == "last-bit") {
    marker ^= 1;
  } else {
    unsigned shift = 8 * (6 - static_cast<unsigned>(std::stoul(part[3])));
    uint64_t byte = uint64_t{0xff} << shift;
    // A flip inside the byte's high nibble: the low one still agrees.
    marker =
        part[4] == "wrong" ? marker ^ (uint64_t{0x10} << shift) : (marker & ~byte) | (other & byte);
  }
  append_bits(miss.unit, marker, MARKER_BITS);
  miss.lead = static_cast<unsigned>(std::stoul(part[5]));
  return true;
}

// The repeated unit of each near miss, as a bit string.
bool near_miss_unit(const char *kind, NearMiss &miss) {
  if (strcmp(kind, "bytes2to4") == 0) {
    append_bits(miss.unit, TEST_BLOCK_MARKER >> 16, 24);
  } else if (strcmp(kind, "end-shift5") == 0) {
    append_bits(miss.unit, TEST_END_MARKER >> (16 + 5), 24);
  } else {
    return changed_marker(kind, miss);
  }
  return true;
}

Summary write_near_miss(const char *path, uint64_t size_bytes, const NearMiss &miss) {
  Output out(path);
  // Whole units that fill whole bytes, a MiB at a time.
  BitString chunk;
  append_bits(chunk, 0, miss.lead);
  while (chunk.size < 8 * (uint64_t{1} << 20)) append(chunk, miss.unit);
  std::vector<uint8_t> bytes(chunk.bytes.begin(), chunk.bytes.begin() + (1 << 20));
  for (uint64_t left = size_bytes; left > 0; left -= bytes.size())
    out.write(bytes.data(), bytes.size());
  out.finish();
  Summary summary;
  summary.bytes = out.written();
  summary.markers_found = out.markers_found();
  return summary;
}

unsigned count_bits(unsigned set) {
  unsigned n = 0;
  for (; set != 0; set &= set - 1) n++;
  return n;
}

}  // namespace

int main(int argc, char **argv) {
  bool random_bytes = argc == 4 && strcmp(argv[3], "--random") == 0;
  NearMiss miss;
  bool near_miss =
      argc == 5 && strcmp(argv[3], "--near-miss") == 0 && near_miss_unit(argv[4], miss);
  char *end = nullptr;
  unsigned long long size_mib = argc >= 3 ? strtoull(argv[2], &end, 10) : 0;
  if ((argc != 3 && !random_bytes && !near_miss) || end == argv[2] || *end != '\0' ||
      size_mib < 1 || size_mib > (uint64_t{1} << 20)) {
    fprintf(stderr,
            "usage: make_bench_stream OUT SIZE_MIB [--random | --near-miss "
            "bytes2to4|end-shift5|{block,end}-{byte[1-6]-{wrong,other},first-bit,last-bit}-at[0-7]]"
            "\n");
    return 2;
  }
  const uint64_t size_bytes = size_mib << 20;
  try {
    if (near_miss) {
      Summary summary = write_near_miss(argv[1], size_bytes, miss);
      if (summary.markers_found != 0) {
        fprintf(stderr, "make_bench_stream: the near miss %s holds a marker\n", argv[4]);
        return 1;
      }
      printf("blocks=0 bytes=%llu offsets=0\n", static_cast<unsigned long long>(summary.bytes));
      return 0;
    }
    // A marker that the random bits happen to spell would add a block, or
    // give the random file one: try the next seed until only ours are there.
    for (uint64_t seed = FIRST_SEED;; seed++) {
      Summary summary = random_bytes ? write_random(argv[1], size_bytes, seed)
                                     : write_stream(argv[1], size_bytes, seed);
      uint64_t expected = random_bytes ? 0 : summary.blocks + 1;
      if (summary.markers_found != expected) {
        fprintf(stderr,
                "make_bench_stream: seed %llu gave %llu chance marker(s); trying the next\n",
                static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(summary.markers_found - expected));
        continue;
      }
      printf("blocks=%llu bytes=%llu offsets=%u\n", static_cast<unsigned long long>(summary.blocks),
             static_cast<unsigned long long>(summary.bytes), count_bits(summary.offsets));
      return 0;
    }
  } catch (const std::exception &e) {
    fprintf(stderr, "make_bench_stream: %s\n", e.what());
    return 1;
  }
}
