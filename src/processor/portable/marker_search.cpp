// SPDX-License-Identifier: MIT
// The marker search every processor can run: a table of byte pairs.
#include <cstdint>
#include <initializer_list>

#include "processor/marker_fingerprint.h"
#include "processor/portable/kernels.h"
#include "recovery/block_list.h"

namespace {

// One bit for each of the 65536 byte pairs, set when the pair is the
// fingerprint of some marker at some shift.
struct PairTable {
  uint8_t bits[65536 / 8];
};

constexpr PairTable make_pair_table() {
  PairTable table{};
  for (unsigned shift = 0; shift < 8; shift++) {
    for (uint64_t marker : {BLOCK_MARKER, END_MARKER}) {
      unsigned pair =
          (unsigned{covered_byte(marker, shift, 1)} << 8) | covered_byte(marker, shift, 2);
      table.bits[pair >> 3] = static_cast<uint8_t>(table.bits[pair >> 3] | (1u << (pair & 7)));
    }
  }
  return table;
}

constexpr PairTable PAIR_TABLE = make_pair_table();

// Every shift is possible for a pair that passes.
constexpr unsigned ALL_SHIFTS = 0xff;

}  // namespace

size_t find_marker_scalar(const unsigned char *data, size_t from, size_t to, unsigned *shifts) {
  for (size_t k = from; k < to; k++) {
    unsigned pair = (unsigned{data[k + 1]} << 8) | data[k + 2];
    if (((PAIR_TABLE.bits[pair >> 3] >> (pair & 7)) & 1) == 0) continue;
    unsigned found = confirmed_shifts(data + k, ALL_SHIFTS);
    if (found != 0) {
      *shifts = found;
      return k;
    }
  }
  return to;
}
