// SPDX-License-Identifier: MIT
// find_marker's byte and shift bits turned into the bit positions of markers.
#include "recovery/marker_positions.h"

#include <cstddef>

#include "processor/processor_paths.h"

void find_marker_positions(const unsigned char *data, uint64_t offset, int64_t from, int64_t stop,
                           uint64_t limit, bool (*found)(void *context, BitPosition position),
                           void *context) {
  if (stop <= from) return;
  // base[j] is byte origin + j, so that the starts in the 8 bytes before
  // data, which the previous stretch could not yet look at, have an index.
  const unsigned char *base = data - 8;
  int64_t origin = static_cast<int64_t>(offset) - 8;
  auto to = static_cast<size_t>(stop - origin);
  unsigned shifts = 0;
  for (size_t j = find_marker(base, static_cast<size_t>(from - origin), to, &shifts); j < to;
       j = find_marker(base, j + 1, to, &shifts)) {
    for (; shifts != 0; shifts &= shifts - 1) {
      int64_t start_bit = 8 * (origin + static_cast<int64_t>(j)) + __builtin_ctz(shifts);
      auto position = static_cast<BitPosition>(start_bit + MARKER_BITS);
      if (position > 8 * limit) continue;
      if (!found(context, position)) return;
    }
  }
}
