// SPDX-License-Identifier: MIT
// The tool against the bit-at-a-time reference model, over many generated
// inputs and on every processor path this machine can run.
#include <gtest/gtest.h>

#include "bit_channel.h"
#include "processor_paths_here.h"
#include "recovery/scan_workers.h"
#include "reference_model.h"
#include "run_tool.h"
#include "selvmend.h"
#include "stream_builder.h"

namespace {

struct Input {
  std::string what;
  BitString bits;
};

BitString random_bits(uint64_t count, std::mt19937_64 &random) {
  BitString s;
  append_random_bits(s, count, random);
  return s;
}

BitString padded(BitString s) {
  pad_to_byte(s);
  return s;
}

uint64_t marker_of(int i) { return i % 2 ? TEST_END_MARKER : TEST_BLOCK_MARKER; }

std::vector<Input> generated_inputs() {
  std::vector<Input> inputs;
  std::mt19937_64 random(2026);
  // Each marker at each bit offset, opening and closing a block.
  for (unsigned offset = 0; offset < 8; offset++)
    for (int m = 0; m < 2; m++) {
      BitString s = random_bits(8 * 10 + offset, random);
      append_bits(s, marker_of(m), 48);
      append(s, random_bits(200 + offset * 13, random));
      append_bits(s, marker_of(m + 1), 48);
      append(s, random_bits(150, random));
      inputs.push_back({"offset " + std::to_string(offset), padded(s)});
    }
  // Markers that start in the first 48 bits, and those cut to their last bits.
  for (unsigned kept = 40; kept <= 48; kept++)
    for (int m = 0; m < 2; m++) {
      BitString s;
      append_bits(s, marker_of(m), kept);
      append(s, random_bits(300, random));
      append_end_marker(s);
      append(s, random_bits(40, random));
      inputs.push_back({"leading marker of " + std::to_string(kept) + " bits", padded(s)});
    }
  // Back to back and overlapping.
  for (unsigned overlap = 0; overlap <= 3; overlap++) {
    BitString s = build_stream({400}, overlap).bits;
    append_end_marker(s);
    append_bits(s, TEST_END_MARKER, 48 - overlap);
    append_bits(s, TEST_BLOCK_MARKER, 48 - std::min(overlap, 2u));
    append(s, random_bits(500, random));
    append_end_marker(s);
    inputs.push_back({"overlap " + std::to_string(overlap), padded(s)});
  }
  // Truncation at every bit of the end marker and of a block marker.
  BuiltStream two = build_stream({300, 301}, 7);
  for (uint64_t marker_start : {two.blocks[1].second + 1, two.blocks[1].first - 48})
    for (uint64_t cut = 0; cut <= 48; cut++)
      inputs.push_back({"cut " + std::to_string(cut) + " bits into a marker",
                        padded(truncated(two.bits, marker_start + cut))});
  // Markers on both sides of, and straddling, the edge of a delivery.
  const uint64_t edge = CHANNEL_BUFFER_SIZE * 8;
  for (int64_t delta : {-200, -49, -48, -47, -30, -17, -9, -1, 0, 1, 7, 40, 47, 48, 200}) {
    BitString s = random_bits(edge - 1000, random);
    append_block_marker(s);
    append(s, random_bits(static_cast<uint64_t>(1000 - 48 + delta), random));
    append_bits(s, marker_of(static_cast<int>(delta & 1)), 48);
    append(s, random_bits(3000, random));
    append_end_marker(s);
    append(s, random_bits(64, random));
    inputs.push_back(
        {"marker ending " + std::to_string(delta) + " bits from a delivery edge", padded(s)});
  }
  // Damaged and joined streams.
  for (int round = 0; round < 40; round++) {
    std::vector<uint64_t> lengths;
    for (int b = 0; b < 1 + round % 5; b++) lengths.push_back(131 + random() % 3000);
    BitString s = build_stream(lengths, random()).bits;
    if (round % 3 == 0) s = joined(s, build_stream({131 + random() % 999}, random()).bits);
    if (round % 4 == 1) s = spliced(s, random() % s.size, random_bits(random() % 400, random));
    for (int flips = round % 6; flips > 0; flips--) flip_bit(s, random() % s.size);
    if (round % 5 == 2) s = truncated(s, random() % s.size);
    inputs.push_back({"damaged stream " + std::to_string(round), padded(s)});
  }
  // Dense planted markers in noise: short and long segments, many blocks.
  BitString dense;
  for (int i = 0; i < 300; i++) {
    append(dense, random_bits(random() % 400, random));
    append_bits(dense, marker_of(static_cast<int>(random() % 2)), 48);
  }
  inputs.push_back({"dense markers", padded(dense)});
  return inputs;
}

// Each input on every path with the single pass, and on the fastest path
// split into 2, 3 and 7 ranges as small as they may be.
TEST(Differential, ToolMatchesTheReferenceModelOnEveryProcessorPathAndSplit) {
  std::vector<Input> inputs = generated_inputs();
  struct Run {
    ProcessorPath path;
    int workers;
  };
  std::vector<Run> runs;
  for (ProcessorPath path : processor_paths_here()) runs.push_back({path, 1});
  for (int workers : {2, 3, 7}) runs.push_back({ProcessorPath::fastest, workers});
  for (const Run &r : runs) {
    ScanThreads threads(r.workers);
    ProcessorPath path = r.path;
    for (const Input &input : inputs) {
      TempDir dir;
      write_file(dir / "in.slv", input.bits.bytes);
      ToolRun run = run_in_child([&] {
        if (!enter_directory(dir.path)) return 99;
        select_processor_path(path);
        split_scan_threshold = 1;
        split_scan_unit = 8;
        char program[] = "selvmend", name[] = "in.slv";
        char *argv[] = {program, name, nullptr};
        return run_selvmend(2, argv);
      });
      ReferenceRun expected = reference_run({"selvmend", "in.slv"}, input.bits.bytes);
      std::string where =
          input.what + ", path " + path_name(path) + ", " + std::to_string(r.workers) + " threads";
      ASSERT_EQ(run.err, expected.messages) << where;
      ASSERT_EQ(run.status, expected.status) << where;
      auto files = files_in(dir.path);
      files.erase("in.slv");
      ASSERT_EQ(files.size(), expected.outputs.size()) << where;
      for (const ReferenceOutput &output : expected.outputs)
        ASSERT_EQ(files[output.name], output.bytes) << where << ", " << output.name;
    }
  }
}

}  // namespace
