#include "reference_model.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr uint64_t BLOCK = 0x314159265359;
constexpr uint64_t END = 0x177245385090;
constexpr uint64_t MASK48 = (uint64_t{1} << 48) - 1;
constexpr int END_OF_DATA = 2;

void say(std::string &to, const char *format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  to += line;
}

struct Reader {
  const std::vector<uint8_t> &bytes;
  size_t next = 0;
  int pending = 0;
  int pending_count = 0;
  int take_bit() {
    if (pending_count > 0) return (pending >> --pending_count) & 1;
    if (next == bytes.size()) return END_OF_DATA;
    pending = bytes[next++];
    pending_count = 7;
    return (pending >> 7) & 1;
  }
};

struct Writer {
  std::vector<uint8_t> bytes;
  int pending = 0;
  int pending_count = 0;
  void put_bit(int bit) {
    if (pending_count == 8) {
      bytes.push_back(static_cast<uint8_t>(pending));
      pending = bit & 1;
      pending_count = 1;
    } else {
      pending = (pending << 1) | (bit & 1);
      pending_count++;
    }
  }
  void put_byte(unsigned value) {
    for (int i = 7; i >= 0; i--) put_bit(static_cast<int>(value >> i));
  }
  void put_word32(uint32_t value) {
    for (int i = 31; i >= 0; i--) put_bit(static_cast<int>(value >> i));
  }
  void close() {
    while (pending_count < 8) {
      pending <<= 1;
      pending_count++;
    }
    bytes.push_back(static_cast<uint8_t>(pending));
  }
};

void put_marker(Writer &w, uint64_t marker) {
  for (int shift = 40; shift >= 0; shift -= 8) w.put_byte(static_cast<unsigned>(marker >> shift) & 0xff);
}

}  // namespace

std::string reference_output_name(const std::string &input_name, int block_number,
                                  bool long_names) {
  size_t base = 0;
  for (size_t i = 0; i < input_name.size(); i++)
    if (input_name[i] == '/' || input_name[i] == '\\' || input_name[i] == ':') base = i + 1;
  char field[32];
  snprintf(field, sizeof field, long_names ? "rec%4d" : "r%4d", block_number);
  for (char *c = field; *c; c++)
    if (*c == ' ') *c = '0';
  std::string name = input_name.substr(0, base) + field + input_name.substr(base);
  if (!(name.size() > 4 && name.compare(name.size() - 4, 4, ".slv") == 0)) name += ".slv";
  return name;
}

ReferenceRun reference_run(const ReferenceSetup &setup, const std::vector<uint8_t> &input) {
  ReferenceRun run;
  std::string &err = run.messages;
  const char *program = setup.program.c_str();
  const char *name = setup.input_name.c_str();
  say(err, "selvmend 1.0.8: extracts blocks from damaged .slv files.\n");

  // The scan.
  say(err, "%s: searching for block boundaries ...\n", program);
  Reader scan_reader{input};
  uint64_t bit_position = 0, window = 0;
  int segment_index = 0;
  std::vector<uint64_t> segment_first{0}, segment_last{0};
  std::vector<uint64_t> block_first, block_last;
  for (;;) {
    int bit = scan_reader.take_bit();
    if (bit == END_OF_DATA) break;
    bit_position++;
    window = (window << 1) | static_cast<uint64_t>(bit);
    if ((window & MASK48) == BLOCK || (window & MASK48) == END) {
      segment_last[segment_index] = bit_position > 49 ? bit_position - 49 : 0;
      uint64_t first = segment_first[segment_index], last = segment_last[segment_index];
      if (segment_index > 0 && last >= first && last - first >= 130) {
        say(err, "   block %d runs from %" PRIu64 " to %" PRIu64 "\n",
            static_cast<int>(block_first.size()) + 1, first, last);
        block_first.push_back(first);
        block_last.push_back(last);
      }
      if (segment_index >= setup.block_limit) {
        say(err, "%s: `%s' appears to contain more than %d blocks\n", program, name,
            setup.block_limit);
        say(err, "%s: and cannot be handled.  To fix, increase\n", program);
        say(err, "%s: SV_MAX_HANDLED_BLOCKS in selvmend, and recompile.\n", program);
        run.status = 1;
        return run;
      }
      segment_index++;
      segment_first.push_back(bit_position);
      segment_last.push_back(0);
    }
  }
  // Only delivered bits count towards the trailing segment.
  if (bit_position - segment_first[segment_index] >= 40) {
    segment_last[segment_index] = bit_position - 1;
    if (segment_index > 0)
      say(err, "   block %d runs from %" PRIu64 " to %" PRIu64 " (incomplete)\n", segment_index,
          segment_first[segment_index], segment_last[segment_index]);
  }
  int block_count = static_cast<int>(block_first.size());
  if (block_count < 1) {
    say(err, "%s: sorry, I couldn't find any block boundaries.\n", program);
    run.status = 1;
    return run;
  }

  // The extraction.
  say(err, "%s: splitting into blocks\n", program);
  Reader reader{input};
  bit_position = 0;
  int current_block = 0;
  uint32_t block_check = 0;
  Writer *output = nullptr;
  for (;;) {
    int bit = reader.take_bit();
    if (bit == END_OF_DATA) {
      // Only reached when the data ends before the last block is closed.
      if (output != nullptr) {
        output->close();
        run.outputs.back().bytes = output->bytes;
        delete output;
      }
      say(err, "%s: `%s' ended before block %d was complete; was it changed during the run?\n",
          program, name, current_block + 1);
      say(err, "%s: warning: output file(s) may be incomplete.\n", program);
      run.status = 1;
      return run;
    }
    window = (window << 1) | static_cast<uint64_t>(bit);
    if (bit_position == block_first[current_block] + 47)
      block_check = static_cast<uint32_t>((window >> 16) & 0xffffffff);
    if (output != nullptr && block_first[current_block] <= bit_position &&
        bit_position <= block_last[current_block])
      output->put_bit(bit);
    bit_position++;
    if (bit_position == block_last[current_block] + 1) {
      if (output != nullptr) {
        put_marker(*output, END);
        output->put_word32(block_check);
        output->close();
        run.outputs.back().bytes = output->bytes;
        delete output;
        output = nullptr;
      }
      if (current_block + 1 == block_count) {
        say(err, "%s: finished\n", program);
        return run;
      }
      current_block++;
    } else if (bit_position == block_first[current_block]) {
      std::string out_name = reference_output_name(setup.input_name, current_block + 1,
                                                   setup.long_names);
      say(err, "   writing block %d to `%s' ...\n", current_block + 1, out_name.c_str());
      run.outputs.push_back({out_name, {}});
      output = new Writer;
      for (char c : {'S', 'V', 'h', '9'}) output->put_byte(static_cast<unsigned char>(c));
      put_marker(*output, BLOCK);
    }
  }
}
