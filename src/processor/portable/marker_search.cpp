// SPDX-License-Identifier: MIT
// The marker search every processor can run: one table lookup every four
// bytes.
//
// Whatever its shift, a marker starting in byte k covers bytes k + 1 to
// k + 5 whole, so the four byte pairs starting at k + 1 to k + 4 are its
// own, and exactly one of them starts at each residue modulo 4. The search
// therefore looks only at the pair starting at every fourth byte q: that
// sample stands for the starts q - 4 to q - 1, and no other sample does. A
// table of all 65536 pairs names, for each of the 64 that some marker holds,
// the one start and shift it stands for; a second pair of the marker's whole
// bytes, then an exact compare, confirm it. So a near miss costs a lookup
// and a compare or two for each sample it fools, never a search of every
// shift at every byte.
#include <cstdint>
#include <initializer_list>

#include "processor/marker_fingerprint.h"
#include "processor/portable/kernels.h"
#include "stream_format.h"

namespace {

// Bytes from one sample to the next: bytes q and q + 1 of a sample are bytes
// j and j + 1 of a marker starting j bytes before q, for j from 1 to 4.
constexpr unsigned SAMPLE_STRIDE = 4;
// Samples looked up between two branches: a step of the search loop. It
// spans STEP_BYTES; its last sample lies LAST_SAMPLE bytes after its first.
constexpr unsigned STEP_SAMPLES = 8;
static_assert(SAMPLE_STRIDE == 4 && STEP_SAMPLES == 8, "the search loop's step is written out");
constexpr size_t STEP_BYTES = size_t{STEP_SAMPLES} * SAMPLE_STRIDE;
constexpr size_t LAST_SAMPLE = STEP_BYTES - SAMPLE_STRIDE;

inline unsigned pair_at(const unsigned char *at) { return (unsigned{at[0]} << 8) | at[1]; }

// What a sample's pair says, when some marker holds it: the marker would
// start `back` bytes before the sample, `shift` bits into that byte. Its
// bytes `second` to `second` + 1 from that start, whole bytes of the marker
// apart from the sample's, then hold `second_pair`: a cheap second look that
// sends few near misses on to the exact one, a masked compare of the eight
// bytes from the start.
struct Candidate {
  uint64_t mask, want;
  uint16_t second_pair;
  uint8_t back, second, shift;
};

// entry[pair] is 0 for a pair no marker holds, else the index of its
// candidate. Both markers, 8 shifts and 4 places give 64 pairs.
struct PairTable {
  uint8_t entry[65536];
  Candidate candidates[1 + 2 * 8 * SAMPLE_STRIDE];
  bool each_pair_names_one_start = true;
};

// Bytes `index` and `index` + 1 from the byte a marker starts in.
constexpr unsigned covered_pair(uint64_t marker, unsigned shift, unsigned index) {
  return (unsigned{covered_byte(marker, shift, index)} << 8) |
         covered_byte(marker, shift, index + 1);
}

constexpr PairTable make_pair_table() {
  PairTable table{};
  unsigned used = 0;
  for (unsigned shift = 0; shift < 8; shift++) {
    for (uint64_t marker : {BLOCK_MARKER, END_MARKER}) {
      for (unsigned back = 1; back <= SAMPLE_STRIDE; back++) {
        unsigned pair = covered_pair(marker, shift, back);
        if (table.entry[pair] != 0) table.each_pair_names_one_start = false;
        table.entry[pair] = static_cast<uint8_t>(++used);
        // The marker's last two whole bytes, or its first two where the
        // sample holds the last two.
        unsigned second = back < 4 ? 4 : 1;
        table.candidates[used] = {MARKER_MASK << (16 - shift),
                                  marker << (16 - shift),
                                  static_cast<uint16_t>(covered_pair(marker, shift, second)),
                                  static_cast<uint8_t>(back),
                                  static_cast<uint8_t>(second),
                                  static_cast<uint8_t>(shift)};
      }
    }
  }
  return table;
}

constexpr PairTable PAIR_TABLE = make_pair_table();

// So one candidate is all a sample needs, and no byte holds two marker
// starts: two markers starting in one byte would hold the same pair at its
// sample, which the table would then hold twice.
static_assert(PAIR_TABLE.each_pair_names_one_start, "the markers share a fingerprint pair");

inline unsigned pair_entry(const unsigned char *sample) {
  return PAIR_TABLE.entry[pair_at(sample)];
}

// The marker start the sample at q stands for, when its pair is the
// candidate `entry` and the marker is there; starts from `to` on are not the
// search's.
inline size_t confirm_sample(const unsigned char *data, size_t q, unsigned entry, size_t to,
                             unsigned *shifts) {
  const Candidate &candidate = PAIR_TABLE.candidates[entry];
  size_t k = q - candidate.back;
  if (k >= to || pair_at(data + k + candidate.second) != candidate.second_pair ||
      (load_big_endian64(data + k) & candidate.mask) != candidate.want)
    return NO_MARKER;
  *shifts = 1u << candidate.shift;
  return k;
}

// The first marker start that `count` samples from q on stand for. Out of
// the search loop's way, which then keeps no entries for it.
__attribute__((noinline)) size_t confirm_samples(const unsigned char *data, size_t q, size_t count,
                                                 size_t to, unsigned *shifts) {
  for (; count != 0; count--, q += SAMPLE_STRIDE) {
    unsigned entry = pair_entry(data + q);
    if (entry == 0) continue;
    size_t k = confirm_sample(data, q, entry, to, shifts);
    if (k != NO_MARKER) return k;
  }
  return NO_MARKER;
}

}  // namespace

size_t find_marker_scalar(const unsigned char *data, size_t from, size_t to, unsigned *shifts) {
  // The first sample stands for the starts from `from` on, so nothing before
  // `from` is read.
  size_t q = from + SAMPLE_STRIDE;
  // Whole steps, while all the starts they stand for lie before `to`: a
  // step's last sample stands for the starts up to the byte before it.
  if (q + LAST_SAMPLE <= to) {
    const unsigned char *sample = data + q;
    for (const unsigned char *last = data + (to - LAST_SAMPLE); sample <= last;
         sample += STEP_BYTES) {
      // Written out: g++ at -O2, where distributions build, keeps a loop of
      // eight as a loop, at many more instructions a byte
      // (bench/count-scan-instructions on a build with the loop).
      unsigned any = pair_entry(sample) | pair_entry(sample + 4) | pair_entry(sample + 8) |
                     pair_entry(sample + 12) | pair_entry(sample + 16) | pair_entry(sample + 20) |
                     pair_entry(sample + 24) | pair_entry(sample + 28);
      if (__builtin_expect(any == 0, 1)) continue;
      size_t k =
          confirm_samples(data, static_cast<size_t>(sample - data), STEP_SAMPLES, to, shifts);
      if (k != NO_MARKER) return k;
    }
    q = static_cast<size_t>(sample - data);
  }
  // The last samples, up to the one that stands for the start to - 1; it
  // reads data[to + 1] at most.
  for (; q < to + SAMPLE_STRIDE; q += SAMPLE_STRIDE) {
    unsigned entry = pair_entry(data + q);
    if (entry == 0) continue;
    size_t k = confirm_sample(data, q, entry, to, shifts);
    if (k != NO_MARKER) return k;
  }
  return to;
}
