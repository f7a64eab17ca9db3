#include "recovery/marker_search.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "recovery/block_list.h"

namespace {

constexpr uint64_t MARKER_MASK = (uint64_t{1} << MARKER_BITS) - 1;

// The two whole bytes that follow byte k when a marker starts s bits into
// byte k; every shift leaves bytes k + 1 and k + 2 wholly inside the marker.
constexpr uint16_t fingerprint(uint64_t marker, unsigned shift) {
  return static_cast<uint16_t>((marker << (16 - shift)) >> 40);
}

// One bit for each of the 65536 byte pairs: set when some marker at some
// shift has that pair as its fingerprint.
struct PairTable {
  uint8_t bits[65536 / 8];
};

constexpr PairTable make_pair_table() {
  PairTable table{};
  for (unsigned shift = 0; shift < 8; shift++) {
    for (uint16_t pair : {fingerprint(BLOCK_MARKER, shift), fingerprint(END_MARKER, shift)})
      table.bits[pair >> 3] = static_cast<uint8_t>(table.bits[pair >> 3] | (1u << (pair & 7)));
  }
  return table;
}

constexpr PairTable pair_table = make_pair_table();

size_t find_candidate_scalar(const unsigned char *data, size_t from, size_t to) {
  for (size_t k = from; k < to; k++) {
    unsigned pair = (unsigned{data[k + 1]} << 8) | data[k + 2];
    if ((pair_table.bits[pair >> 3] >> (pair & 7)) & 1) return k;
  }
  return to;
}

using SearchFunction = size_t (*)(const unsigned char *, size_t, size_t);
SearchFunction search = find_candidate_scalar;

}  // namespace

size_t find_marker_candidate(const unsigned char *data, size_t from, size_t to) {
  return search(data, from, to);
}

unsigned marker_shifts_at(const unsigned char *at) {
  uint64_t word;
  memcpy(&word, at, sizeof word);
  word = __builtin_bswap64(word);
  unsigned shifts = 0;
  for (unsigned shift = 0; shift < 8; shift++) {
    uint64_t bits = (word >> (16 - shift)) & MARKER_MASK;
    if (bits == BLOCK_MARKER || bits == END_MARKER) shifts |= 1u << shift;
  }
  return shifts;
}

bool select_search_path(SearchPath path) {
  switch (path) {
    case SearchPath::fastest:
    case SearchPath::scalar:
      search = find_candidate_scalar;
      return true;
    case SearchPath::avx2:
      return false;
  }
  return false;
}
