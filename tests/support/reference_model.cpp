// SPDX-License-Identifier: MIT
// The bit-at-a-time model of the whole run, in memory and on real files.
#include "reference_model.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#ifdef _WIN32
#include <filesystem>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

constexpr uint64_t BLOCK = 0x314159265359;
constexpr uint64_t END = 0x177245385090;
constexpr uint64_t MASK48 = (uint64_t{1} << 48) - 1;
constexpr int END_OF_DATA = 2;

// Bits of a byte source, most significant first, one byte held at a time.
// Source::byte() gives the next byte or -1 at the end of the data.
template <class Source>
struct BitReader {
  Source source;
  int pending = 0;
  int pending_count = 0;
  int take_bit() {
    if (pending_count > 0) return (pending >> --pending_count) & 1;
    int byte = source.byte();
    if (byte < 0) return END_OF_DATA;
    pending = byte;
    pending_count = 7;
    return (pending >> 7) & 1;
  }
};

// Bits into a byte sink, with a one-byte pending buffer: a full byte stays
// held until the next bit or the close, which pads it with zero bits.
template <class Sink>
struct BitWriter {
  Sink sink;
  int pending = 0;
  int pending_count = 0;
  void put_bit(int bit) {
    if (pending_count == 8) {
      sink.byte(static_cast<uint8_t>(pending));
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
    sink.byte(static_cast<uint8_t>(pending));
    sink.close();
  }
};

template <class Writer>
void put_marker(Writer &w, uint64_t marker) {
  for (int shift = 40; shift >= 0; shift -= 8)
    w.put_byte(static_cast<unsigned>(marker >> shift) & 0xff);
}

// A name as the messages show it: bytes below 0x20 and 0x7f as a backslash
// and their three octal digits, every other byte as it is.
std::string shown(const std::string &name) {
  std::string text;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      text += c;
      continue;
    }
    char escape[8];
    snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned>(byte));
    text += escape;
  }
  return text;
}

template <class Io>
void say(Io &io, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Room for two names of 259 bytes, each byte escaped, and the words around them.
template <class Io>
void say(Io &io, const char *format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  io.say(line);
}

// The whole run, whatever the bytes come from and go to. Io gives:
//   say(line)                       a message for standard error
//   open_input() -> optional<Reader>  the input from its first bit, or none
//   readable_once() -> bool           the input just opened is a pipe or socket
//   changed_since_first_open() -> bool  the input just opened again is another
//                                       file, or was written or resized
//   close_input(Reader &)
//   create_output(name) -> Writer *   a new output file, or null
//   finish_output(Writer *)           closes it (the writer pads) and frees it
// and returns the run's status.
template <class Io>
int run_model(const ReferenceSetup &setup, const std::string &input_name, Io &io) {
  const std::string program_shown = shown(setup.program), name_shown = shown(input_name);
  const char *program = program_shown.c_str();
  const char *name = name_shown.c_str();
  say(io, "selvmend " SELVMEND_VERSION ": extracts blocks from damaged .slv files.\n");

  // The scan.
  std::optional<typename Io::Reader> scan_reader = io.open_input();
  if (!scan_reader) {
    say(io, "%s: can't read `%s'\n", program, name);
    return 1;
  }
  if (io.readable_once()) {
    say(io, "%s: can't read `%s' twice: it is a pipe or a socket; save it to a file first.\n",
        program, name);
    return 1;
  }
  say(io, "%s: searching for block boundaries ...\n", program);
  uint64_t bit_position = 0, window = 0;
  int segment_index = 0;
  std::vector<uint64_t> segment_first{0}, segment_last{0};
  std::vector<uint64_t> block_first, block_last;
  for (;;) {
    int bit = scan_reader->take_bit();
    if (bit == END_OF_DATA) break;
    bit_position++;
    window = (window << 1) | static_cast<uint64_t>(bit);
    if ((window & MASK48) == BLOCK || (window & MASK48) == END) {
      segment_last[segment_index] = bit_position > 49 ? bit_position - 49 : 0;
      uint64_t first = segment_first[segment_index], last = segment_last[segment_index];
      if (segment_index > 0 && last >= first && last - first >= 130) {
        say(io, "   block %d runs from %" PRIu64 " to %" PRIu64 "\n",
            static_cast<int>(block_first.size()) + 1, first, last);
        block_first.push_back(first);
        block_last.push_back(last);
      }
      if (segment_index >= setup.block_limit) {
        say(io, "%s: `%s' appears to contain more than %d blocks\n", program, name,
            setup.block_limit);
        say(io, "%s: and cannot be handled.  To fix, increase\n", program);
        say(io, "%s: SV_MAX_HANDLED_BLOCKS in selvmend, and recompile.\n", program);
        io.close_input(*scan_reader);
        return 1;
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
      say(io, "   block %d runs from %" PRIu64 " to %" PRIu64 " (incomplete)\n", segment_index,
          segment_first[segment_index], segment_last[segment_index]);
  }
  io.close_input(*scan_reader);
  int block_count = static_cast<int>(block_first.size());
  if (block_count < 1) {
    say(io, "%s: sorry, I couldn't find any block boundaries.\n", program);
    return 1;
  }

  // The extraction.
  say(io, "%s: splitting into blocks\n", program);
  std::optional<typename Io::Reader> reader = io.open_input();
  if (!reader) {
    say(io, "%s: can't open `%s'\n", program, name);
    return 1;
  }
  if (io.changed_since_first_open()) {
    say(io, "%s: `%s' changed after it was scanned; no block was written.\n", program, name);
    return 1;
  }
  bit_position = 0;
  int current_block = 0;
  uint32_t block_check = 0;
  typename Io::Writer *output = nullptr;
  for (;;) {
    int bit = reader->take_bit();
    if (bit == END_OF_DATA) {
      // Only reached when the data ends before the last block is closed.
      if (output != nullptr) io.finish_output(output);
      say(io, "%s: `%s' ended before block %d was complete; was it changed during the run?\n",
          program, name, current_block + 1);
      say(io, "%s: warning: output file(s) may be incomplete.\n", program);
      return 1;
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
        io.finish_output(output);
        output = nullptr;
      }
      if (current_block + 1 == block_count) {
        say(io, "%s: finished\n", program);
        return 0;
      }
      current_block++;
    } else if (bit_position == block_first[current_block]) {
      std::string out_name = reference_output_name(input_name, current_block + 1, setup.long_names);
      say(io, "   writing block %d to `%s' ...\n", current_block + 1, shown(out_name).c_str());
      output = io.create_output(out_name);
      if (output == nullptr) {
        say(io, "%s: can't write `%s'\n", program, shown(out_name).c_str());
        return 1;
      }
      for (char c : {'S', 'V', 'h', '9'}) output->put_byte(static_cast<unsigned char>(c));
      put_marker(*output, BLOCK);
    }
  }
}

// In memory: the input is a byte vector, the outputs and messages are kept.
struct MemorySource {
  const std::vector<uint8_t> *bytes;
  size_t next = 0;
  int byte() { return next == bytes->size() ? -1 : (*bytes)[next++]; }
};

struct MemorySink {
  std::vector<uint8_t> bytes;
  void byte(uint8_t value) { bytes.push_back(value); }
  void close() {}
};

struct MemoryIo {
  using Reader = BitReader<MemorySource>;
  using Writer = BitWriter<MemorySink>;
  const std::vector<uint8_t> &input;
  ReferenceRun &run;
  void say(const char *line) { run.messages += line; }
  std::optional<Reader> open_input() { return Reader{MemorySource{&input}}; }
  // The bytes in memory are the same in both passes.
  bool readable_once() { return false; }
  bool changed_since_first_open() { return false; }
  void close_input(Reader &) {}
  Writer *create_output(const std::string &name) {
    run.outputs.push_back({name, {}});
    return new Writer;
  }
  void finish_output(Writer *output) {
    output->close();
    run.outputs.back().bytes = output->sink.bytes;
    delete output;
  }
};

// On files, a byte at a time through the C library's buffered streams; a
// failed read or write ends the process, as it ends the tool.
struct FileNames {
  const char *program;
  const char *input;
};

// As perror prints it, but with the program's name shown.
void print_error(const std::string &program, int error) {
  if (program.empty())
    fprintf(stderr, "%s\n", strerror(error));
  else
    fprintf(stderr, "%s: %s\n", program.c_str(), strerror(error));
}

[[noreturn]] void fail_read(const FileNames &names) {
  int error = errno;
  std::string program = shown(names.program);
  fprintf(stderr, "%s: I/O error reading `%s', possible reason follows.\n", program.c_str(),
          shown(names.input).c_str());
  print_error(program, error);
  fprintf(stderr, "%s: warning: output file(s) may be incomplete.\n", program.c_str());
  exit(1);
}

[[noreturn]] void fail_write(const FileNames &names) {
  int error = errno;
  std::string program = shown(names.program);
  print_error(program, error);
  fprintf(stderr, "%s: warning: output file(s) may be incomplete.\n", program.c_str());
  exit(1);
}

struct FileSource {
  FILE *file;
  const FileNames *names;
  int byte() {
    int c = fgetc(file);
    if (c == EOF) {
      if (ferror(file)) fail_read(*names);
      return -1;
    }
    return c;
  }
};

struct FileSink {
  FILE *file;
  const FileNames *names;
  void byte(uint8_t value) {
    if (fputc(value, file) == EOF) fail_write(*names);
  }
  void close() {
    if (fflush(file) != 0) fail_write(*names);
    if (fclose(file) != 0) fail_write(*names);
  }
};

// What the model compares of an open input between the passes: which file
// it is, its size and its last write, at the system's finest step.
struct OpenedInput {
  uint64_t device = 0, file_number = 0, size = 0;
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  bool readable_once = false;  // a pipe or a socket
};

bool same_state(const OpenedInput &a, const OpenedInput &b) {
  return a.device == b.device && a.file_number == b.file_number && a.size == b.size &&
         a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

#ifdef _WIN32

// Names are UTF-8, as the tool takes them; the wide functions open them all.
FILE *open_named(const char *name, const wchar_t *mode) {
  return _wfopen(std::filesystem::u8path(name).c_str(), mode);
}

bool describe(FILE *file, OpenedInput *found) {
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fileno(file)));
  *found = OpenedInput{};
  DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_PIPE) found->readable_once = true;
  if (type != FILE_TYPE_DISK) return true;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return false;
  found->device = information.dwVolumeSerialNumber;
  found->file_number = (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  found->size = (uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  // In 100 ns steps; only equality matters here.
  uint64_t steps = (uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32) |
                   information.ftLastWriteTime.dwLowDateTime;
  found->seconds = static_cast<int64_t>(steps / 10000000);
  found->nanoseconds = static_cast<uint32_t>(steps % 10000000 * 100);
  return true;
}

FILE *open_for_reading(const char *name) { return open_named(name, L"rb"); }
FILE *open_for_writing(const char *name) { return open_named(name, L"wb"); }

#else

bool describe(FILE *file, OpenedInput *found) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return false;
  found->device = static_cast<uint64_t>(st.st_dev);
  found->file_number = static_cast<uint64_t>(st.st_ino);
  found->size = static_cast<uint64_t>(st.st_size);
  found->seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  found->nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  found->readable_once = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  return true;
}

FILE *open_for_reading(const char *name) { return fopen(name, "rb"); }
FILE *open_for_writing(const char *name) { return fopen(name, "wb"); }

#endif

struct FileIo {
  using Reader = BitReader<FileSource>;
  using Writer = BitWriter<FileSink>;
  FileNames names;
  FILE *open_file = nullptr;  // the input, while a pass reads it
  OpenedInput first_opened;  // the input as the first pass found it
  OpenedInput opened;  // the input as the last open found it
  explicit FileIo(FileNames given) : names(given) {}
  FileIo(const FileIo &) = delete;
  FileIo &operator=(const FileIo &) = delete;
  // The extraction leaves its input open, as the tool does until it exits.
  ~FileIo() {
    if (open_file != nullptr) fclose(open_file);
  }
  void say(const char *line) { fputs(line, stderr); }
  std::optional<Reader> open_input() {
    open_file = open_for_reading(names.input);
    if (open_file == nullptr) return std::nullopt;
    if (!describe(open_file, &opened)) fail_read(names);
    return Reader{FileSource{open_file, &names}};
  }
  bool readable_once() {
    first_opened = opened;
    return opened.readable_once;
  }
  bool changed_since_first_open() { return !same_state(opened, first_opened); }
  void close_input(Reader &) {
    FILE *file = open_file;
    open_file = nullptr;
    if (fclose(file) != 0) fail_read(names);
  }
  Writer *create_output(const std::string &name) {
    FILE *file = open_for_writing(name.c_str());
    if (file == nullptr) return nullptr;
    return new Writer{FileSink{file, &names}};
  }
  void finish_output(Writer *output) {
    output->close();
    delete output;
  }
};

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
  MemoryIo io{input, run};
  run.status = run_model(setup, setup.input_name, io);
  return run;
}

int reference_run_on_files(const ReferenceSetup &setup, const char *input_path) {
  FileIo io({setup.program.c_str(), input_path});
  return run_model(setup, input_path, io);
}
