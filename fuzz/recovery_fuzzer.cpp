// SPDX-License-Identifier: MIT
// Runs the whole tool in-process on each input and compares everything it
// does (status, standard error, the recovered files) with the bit-at-a-time
// reference model; any difference traps. Each recovered file is also checked
// straight against the input's bits, so a fault shared by the tool and the
// model does not pass unseen.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bit_channel.h"
#include "input_limit.h"
#include "processor_paths_here.h"
#include "recovery/scan_workers.h"
#include "reference_model.h"
#include "selvmend.h"
#include "stream_builder.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);
// Present when a sanitizer runtime is linked in; lets its reports bypass the
// capture of standard error.
extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void *fd);

namespace {

constexpr uint64_t MASK48 = (uint64_t{1} << 48) - 1;
constexpr char INPUT_NAME[] = "in.slv";

struct Workspace {
  std::string root;  // private directory, removed at exit
  std::string run_dir;  // the tool's working directory: the input and its outputs
  std::string capture;  // the tool's standard error goes here
  int run_fd = -1;
  int home_fd = -1;  // the fuzzer's own working directory, for its artifacts
  int capture_fd = -1;
  int input_fd = -1;  // the tool's input, written before each run
  int real_stderr = -1;
};

Workspace ws;
bool in_run = false;

[[noreturn]] void die(const char *what) {
  fprintf(stderr, "recovery_fuzzer: %s: %s\n", what, strerror(errno));
  abort();
}

std::string read_all(int fd) {
  std::string text;
  char chunk[65536];
  off_t at = 0;
  for (;;) {
    ssize_t got = pread(fd, chunk, sizeof chunk, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) die("reading the captured standard error");
    if (got == 0) return text;
    text.append(chunk, static_cast<size_t>(got));
    at += got;
  }
}

// Plain system calls: the C++ streams cost more than the tool's whole run on
// a short input.
std::vector<uint8_t> read_in_run_dir(const char *name) {
  int file = openat(ws.run_fd, name, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (file < 0 || fstat(file, &st) != 0) die("opening a recovered file");
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = read(file, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) die("reading a recovered file");
    done += static_cast<size_t>(got);
  }
  close(file);
  return bytes;
}

// Rewritten in place rather than created anew: the file system keeps its
// pages, and the tool still opens it by name each pass.
void write_input(const uint8_t *data, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t wrote = pwrite(ws.input_fd, data + done, size - done, static_cast<off_t>(done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) die("writing the input");
    done += static_cast<size_t>(wrote);
  }
  if (ftruncate(ws.input_fd, static_cast<off_t>(size)) != 0) die("sizing the input");
}

// Reads every file the run left beside its input, and removes it, so that the
// next run starts from the same empty directory.
std::map<std::string, std::vector<uint8_t>> take_outputs() {
  std::map<std::string, std::vector<uint8_t>> files;
  DIR *dir = opendir(ws.run_dir.c_str());
  if (dir == nullptr) die("listing the run directory");
  while (dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || name == INPUT_NAME) continue;
    files[name] = read_in_run_dir(entry->d_name);
  }
  closedir(dir);
  for (const auto &entry : files) unlinkat(ws.run_fd, entry.first.c_str(), 0);
  return files;
}

void restore_stderr() {
  fflush(stderr);
  setvbuf(stderr, nullptr, _IONBF, 0);
  dup2(ws.real_stderr, 2);
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

void remove_tree(const std::string &path) {
  nftw(path.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
}

// A run that ends the process instead of returning is a fault here: say so
// where it can be seen, before libFuzzer reports the exit.
void at_exit() {
  if (in_run) {
    fflush(stderr);
    std::string err = read_all(ws.capture_fd);
    restore_stderr();
    fprintf(stderr, "recovery_fuzzer: the run called exit() instead of returning; it wrote:\n%s",
            err.c_str());
    return;
  }
  remove_tree(ws.root);
}

// A fuzzer that crashed, or was killed, could not remove its directory; the
// process id in the name tells whose it was.
void remove_stale_workspaces(const std::string &base) {
  DIR *dir = opendir(base.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (dirent *entry = readdir(dir)) {
    long pid;
    char rest;
    if (sscanf(entry->d_name, "selvmend-fuzz-%ld-%c", &pid, &rest) == 2 && pid > 0 &&
        kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      stale.push_back(base + "/" + entry->d_name);
  }
  closedir(dir);
  for (const std::string &path : stale) remove_tree(path);
}

void make_workspace() {
  struct stat st;
  const char *tmp = getenv("TMPDIR");
  std::string base =
      stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0
          ? "/dev/shm"
          : (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  remove_stale_workspaces(base);
  std::string pattern = base + "/selvmend-fuzz-" + std::to_string(getpid()) + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) die("making a private directory");
  ws.root = name.data();
  ws.run_dir = ws.root + "/run";
  ws.capture = ws.root + "/stderr";
  if (mkdir(ws.run_dir.c_str(), 0700) != 0) die("making the run directory");
  ws.run_fd = open(ws.run_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ws.home_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ws.capture_fd = open(ws.capture.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ws.input_fd = openat(ws.run_fd, INPUT_NAME, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ws.real_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (ws.run_fd < 0 || ws.home_fd < 0 || ws.capture_fd < 0 || ws.input_fd < 0 || ws.real_stderr < 0)
    die("opening the workspace");
  if (__sanitizer_set_report_fd != nullptr)
    __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(ws.real_stderr)));
}

// Reads of a regular file may still return fewer bytes than asked, or be
// interrupted; the tool must give the same result whatever the pieces. The
// pieces follow the input's hash, so a finding replays exactly. They are cut
// from one whole read of the tool's own file, so that a run of one-byte
// pieces costs one system call, not one per byte.
std::mt19937_64 read_random;
size_t read_piece_limit;  // 0: whole reads
std::string processor_path_name;

struct ReadAhead {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(FUZZ_INPUT_LIMIT + 1);
  size_t next = 0, fill = 0;
};
ReadAhead ahead;

ssize_t scheduled_read(int file, void *buffer, size_t size) {
  if (read_piece_limit == 0) return read(file, buffer, size);
  uint64_t r = read_random();
  if (r % 32 == 0) {
    errno = EINTR;
    return -1;
  }
  // Only one input channel is open at a time, and each pass reads to the end
  // of the data before the next opens or seeks, so what is held ahead is
  // always from the file asked for, and follows what was delivered.
  if (ahead.next == ahead.fill) {
    ssize_t got = read(file, ahead.bytes.data(), ahead.bytes.size());
    if (got <= 0) return got;
    ahead.next = 0;
    ahead.fill = static_cast<size_t>(got);
  }
  size_t piece = 1 + static_cast<size_t>((r >> 8) % read_piece_limit);
  piece = std::min({piece, size, ahead.fill - ahead.next});
  memcpy(buffer, ahead.bytes.data() + ahead.next, piece);
  ahead.next += piece;
  return static_cast<ssize_t>(piece);
}

// The second pass moves on between blocks with a seek: what was held ahead
// of the old position is dropped.
bool scheduled_seek(int file, uint64_t offset) {
  ahead.next = ahead.fill = 0;
  return lseek(file, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

// The split first pass reads at offsets, from several threads at once: its
// pieces follow the offset and the input's hash alone.
uint64_t read_seed;
int scan_threads;

ssize_t scheduled_read_at(int file, void *buffer, size_t size, uint64_t offset) {
  if (read_piece_limit != 0) {
    uint64_t r = ((offset + 1) * 0x9e3779b97f4a7c15u) ^ read_seed;
    size = std::min<size_t>(size, 1 + static_cast<size_t>((r >> 8) % read_piece_limit));
  }
  return pread(file, buffer, size, static_cast<off_t>(offset));
}

// Picks, from the input's hash, how the tool's reads are cut up, which
// processor path (marker search and shifted copy) it runs, and into how
// many ranges of what step its first pass is split.
void schedule_run(const uint8_t *data, size_t size) {
  uint64_t hash = 1469598103934665603u;
  for (size_t i = 0; i < size; i++) hash = (hash ^ data[i]) * 1099511628211u;
  static const size_t limits[] = {0, 0, 0, 1, 3, 8, 17, 64, 1000};
  read_piece_limit = limits[hash % (sizeof limits / sizeof limits[0])];
  read_random.seed(hash);
  ahead.next = ahead.fill = 0;  // the last run's extraction may have stopped early
  // Each path the processor offers, scalar forced among them, in turn by hash.
  static const std::vector<ProcessorPath> paths = processor_paths_here();
  ProcessorPath path = paths[(hash >> 40) % paths.size()];
  select_processor_path(path);
  processor_path_name = path_name(path);
  // One input in eight is split, into 2, 3 or 7 ranges: a split run costs
  // four or five single ones (the threads' start and their hand-overs),
  // and the single pass is what the model checks most of the tool through.
  static const int threads[] = {2, 3, 7};
  uint64_t pick = (hash >> 20) % (8 * (sizeof threads / sizeof threads[0]));
  scan_threads = pick < sizeof threads / sizeof threads[0] ? threads[pick] : 1;
  setenv("SELVMEND_THREADS", std::to_string(scan_threads).c_str(), 1);
  split_scan_threshold = 1;
  split_scan_unit = uint64_t{8} << ((hash >> 24) % 4);
  read_seed = hash;
}

struct ToolResult {
  int status;
  std::string err;
  std::map<std::string, std::vector<uint8_t>> files;
};

ToolResult run_tool(const uint8_t *data, size_t size) {
  write_input(data, size);
  schedule_run(data, size);

  // Standard error will share this file's offset, so it starts over too.
  if (ftruncate(ws.capture_fd, 0) != 0 || lseek(ws.capture_fd, 0, SEEK_SET) != 0)
    die("emptying the capture file");
  fflush(stderr);
  if (dup2(ws.capture_fd, 2) < 0) die("redirecting standard error");
  if (fchdir(ws.run_fd) != 0) die("entering the run directory");
  char program[] = "selvmend", name[] = "in.slv";
  char *argv[] = {program, name, nullptr};
  in_run = true;
  int status = run_selvmend(2, argv);
  in_run = false;
  restore_stderr();
  if (fchdir(ws.home_fd) != 0) die("leaving the run directory");

  return {status, read_all(ws.capture_fd), take_outputs()};
}

// Ends of every marker in the input, as bit positions of their last bit. The
// window starts as zeros, as the tool's does, so leading zeros of a marker
// may lie before the file.
std::vector<uint64_t> marker_ends(const std::vector<uint8_t> &bytes) {
  std::vector<uint64_t> ends;
  uint64_t window = 0;
  for (uint64_t bit = 0; bit < 8 * uint64_t{bytes.size()}; bit++) {
    window = (window << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
    if ((window & MASK48) == TEST_BLOCK_MARKER || (window & MASK48) == TEST_END_MARKER)
      ends.push_back(bit);
  }
  return ends;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size() - 1;
    lines.push_back(text.substr(at, end + 1 - at));
    at = end + 1;
  }
  return lines;
}

// The first line where the two texts part, from each side.
std::string first_difference(const std::string &tool, const std::string &model) {
  std::vector<std::string> a = lines_of(tool), b = lines_of(model);
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  return "  line " + std::to_string(i + 1) + ", tool:  " + (i < a.size() ? a[i] : "(end)\n") +
         "  line " + std::to_string(i + 1) + ", model: " + (i < b.size() ? b[i] : "(end)\n");
}

// Bits [first, first + count) of the input, in a bit string of their own.
BitString bits_of_block(const std::vector<uint8_t> &input, uint64_t first, uint64_t count) {
  BitString block;
  block.size = count;
  block.bytes.resize((count + 7) / 8);
  unsigned shift = first % 8;
  size_t from = first / 8;
  for (size_t i = 0; i < block.bytes.size(); i++) {
    unsigned next = from + i + 1 < input.size() ? input[from + i + 1] : 0;
    block.bytes[i] =
        static_cast<uint8_t>((input[from + i] << shift) | (shift ? next >> (8 - shift) : 0));
  }
  if (count % 8 != 0) block.bytes.back() &= static_cast<uint8_t>(0xff00u >> (count % 8));
  return block;
}

// Differences between the run and the model, and faults of both against the
// input itself; empty when all is well.
std::string check(const std::vector<uint8_t> &input, const ToolResult &tool) {
  std::string faults;
  ReferenceRun model = reference_run({"selvmend", INPUT_NAME}, input);
  if (tool.status != model.status)
    faults += "status: tool " + std::to_string(tool.status) + ", model " +
              std::to_string(model.status) + "\n";
  if (tool.err != model.messages)
    faults += "standard error differs at its first differing line:\n" +
              first_difference(tool.err, model.messages);
  std::map<std::string, std::vector<uint8_t>> expected;
  for (const ReferenceOutput &output : model.outputs) expected[output.name] = output.bytes;
  for (const auto &[name, bytes] : tool.files) {
    auto it = expected.find(name);
    if (it == expected.end()) {
      faults += "file `" + name + "' written, but not by the model\n";
    } else if (bytes != it->second) {
      size_t at = 0;
      while (at < bytes.size() && at < it->second.size() && bytes[at] == it->second[at]) at++;
      faults += "file `" + name + "': " + std::to_string(bytes.size()) + " bytes, model " +
                std::to_string(it->second.size()) + "; first difference at byte " +
                std::to_string(at) + "\n";
    }
  }
  for (const auto &entry : expected)
    if (tool.files.count(entry.first) == 0) faults += "file `" + entry.first + "' missing\n";

  // Straight from the input: every listed block lies between two markers
  // with none inside, and its file is that block framed as a stream.
  static const uint8_t framing[] = {'S', 'V', 'h', '9', 0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  std::vector<uint64_t> ends = marker_ends(input);
  auto marker_ends_at = [&](uint64_t bit) {
    return std::binary_search(ends.begin(), ends.end(), bit);
  };
  const uint64_t input_bits = 8 * uint64_t{input.size()};
  size_t listed = 0;
  for (size_t line = 0; line < tool.err.size();) {
    size_t end = tool.err.find('\n', line);
    std::string text = tool.err.substr(line, end - line);
    line = end == std::string::npos ? tool.err.size() : end + 1;
    int number;
    uint64_t first, last;
    char extra;
    if (sscanf(text.c_str(), "   block %d runs from %" SCNu64 " to %" SCNu64 "%c", &number, &first,
               &last, &extra) != 3)
      continue;
    listed++;
    std::string where = "block " + std::to_string(number) + ": ";
    if (number != static_cast<int>(listed)) faults += where + "numbered out of order\n";
    if (last < first || last - first < 130 || first == 0 || last + 48 >= input_bits) {
      faults += where + "bounds out of range\n";
      continue;
    }
    if (!marker_ends_at(first - 1)) faults += where + "no marker just before it\n";
    if (!marker_ends_at(last + 48)) faults += where + "no marker just after it\n";
    auto inside = std::lower_bound(ends.begin(), ends.end(), first);
    if (inside != ends.end() && *inside < last + 48) faults += where + "a marker ends inside it\n";
    char name[32];
    snprintf(name, sizeof name, "rec%04din.slv", number);
    auto file = tool.files.find(name);
    if (file == tool.files.end()) continue;  // already reported, or the run failed
    const std::vector<uint8_t> &bytes = file->second;
    if (bytes.size() < sizeof framing || memcmp(bytes.data(), framing, sizeof framing) != 0)
      faults += where + "file does not start with the header and block marker\n";
    if (bytes != one_block_stream(bits_of_block(input, first, last - first + 1)))
      faults += where + "file is not the block framed as a one-block stream\n";
  }
  if (tool.status == 0 && tool.files.size() != listed)
    faults += std::to_string(tool.files.size()) + " files for " + std::to_string(listed) +
              " listed blocks\n";
  return faults;
}

// Bit-level editing for the mutator: one byte per bit, plainly.
using Bits = std::vector<uint8_t>;

Bits unpack(const uint8_t *data, size_t size) {
  Bits bits(8 * size);
  for (size_t i = 0; i < bits.size(); i++) bits[i] = (data[i / 8] >> (7 - i % 8)) & 1;
  return bits;
}

// Packs at most max_size bytes, the last one padded with zeros as a stream's is.
size_t pack(Bits &bits, uint8_t *data, size_t max_size) {
  if (bits.size() > 8 * max_size) bits.resize(8 * max_size);
  size_t size = (bits.size() + 7) / 8;
  memset(data, 0, size);
  for (size_t i = 0; i < bits.size(); i++)
    data[i / 8] |= static_cast<uint8_t>(bits[i] << (7 - i % 8));
  return size;
}

Bits marker_piece(std::minstd_rand &random) {
  uint64_t marker = random() % 2 ? TEST_BLOCK_MARKER : TEST_END_MARKER;
  Bits piece(48);
  for (int i = 0; i < 48; i++) piece[i] = (marker >> (47 - i)) & 1;
  unsigned kind = random() % 4;  // whole twice as often as a prefix or a suffix
  size_t keep = 1 + random() % 47;
  if (kind == 2) piece.resize(keep);
  if (kind == 3) piece.erase(piece.begin(), piece.end() - static_cast<long>(keep));
  return piece;
}

// A stretch length, mostly short, sometimes up to the whole input.
size_t stretch(std::minstd_rand &random, size_t available) {
  if (available == 0) return 0;
  size_t limit = random() % 2 ? std::min<size_t>(available, 300) : available;
  return 1 + random() % limit;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  make_workspace();
  channel_read = scheduled_read;
  channel_read_at = scheduled_read_at;
  channel_seek = scheduled_seek;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > FUZZ_INPUT_LIMIT) return -1;
  // Registered here, after libFuzzer's own exit handler, so that it runs first.
  static const bool exit_handler_set = atexit(at_exit) == 0;
  (void)exit_handler_set;
  std::vector<uint8_t> input(data, data + size);
  ToolResult tool = run_tool(data, size);
  std::string faults = check(input, tool);
  if (!faults.empty()) {
    fprintf(stderr,
            "recovery_fuzzer: the run and the model disagree on %zu bytes (%s path, reads of %s "
            "bytes, %d scan threads, ranges on %" PRIu64 " bytes):\n%s",
            size, processor_path_name.c_str(),
            read_piece_limit == 0 ? "any" : ("1 to " + std::to_string(read_piece_limit)).c_str(),
            scan_threads, split_scan_unit, faults.c_str());
    __builtin_trap();
  }
  return 0;
}

// Random bytes almost never hold a 48-bit marker, and byte-level edits keep
// every marker at its bit offset; these edits plant markers and shift bits.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size,
                                          unsigned int seed) {
  std::minstd_rand random(seed);
  if (random() % 3 == 0) return LLVMFuzzerMutate(data, size, max_size);
  Bits bits = unpack(data, size);
  auto at = [&](size_t limit) { return static_cast<long>(random() % (limit + 1)); };
  switch (random() % 6) {
    case 0:
    case 1: {  // a marker or part of one, inserted or written over
      Bits piece = marker_piece(random);
      long where = at(bits.size());
      if (random() % 2 || where + static_cast<long>(piece.size()) > static_cast<long>(bits.size()))
        bits.insert(bits.begin() + where, piece.begin(), piece.end());
      else
        std::copy(piece.begin(), piece.end(), bits.begin() + where);
      break;
    }
    case 2: {  // a few bits in or out: segment lengths move across their limits
      size_t count = 1 + random() % 8;
      long where = at(bits.size());
      if (random() % 2) {
        for (size_t i = 0; i < count; i++)
          bits.insert(bits.begin() + where, static_cast<uint8_t>(random() & 1));
      } else {
        long stop =
            std::min<long>(static_cast<long>(bits.size()), where + static_cast<long>(count));
        bits.erase(bits.begin() + where, bits.begin() + stop);
      }
      break;
    }
    case 3: {  // a stretch repeated elsewhere
      size_t count = stretch(random, bits.size());
      long from = at(bits.size() - count);
      Bits copy(bits.begin() + from, bits.begin() + from + static_cast<long>(count));
      bits.insert(bits.begin() + at(bits.size()), copy.begin(), copy.end());
      break;
    }
    case 4: {  // a stretch moved
      size_t count = stretch(random, bits.size());
      long from = at(bits.size() - count);
      Bits moved(bits.begin() + from, bits.begin() + from + static_cast<long>(count));
      bits.erase(bits.begin() + from, bits.begin() + from + static_cast<long>(count));
      bits.insert(bits.begin() + at(bits.size()), moved.begin(), moved.end());
      break;
    }
    case 5:  // cut off, as an interrupted copy leaves a file
      bits.resize(static_cast<size_t>(at(bits.size())));
      break;
  }
  return pack(bits, data, max_size);
}

// Joins the front of one input to the back of another at any bit offset, as
// streams written one after the other meet when their padding is lost.
extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t *data1, size_t size1,
                                            const uint8_t *data2, size_t size2, uint8_t *out,
                                            size_t max_out_size, unsigned int seed) {
  std::minstd_rand random(seed);
  Bits front = unpack(data1, size1), back = unpack(data2, size2);
  front.resize(random() % (front.size() + 1));
  back.erase(back.begin(), back.begin() + static_cast<long>(random() % (back.size() + 1)));
  front.insert(front.end(), back.begin(), back.end());
  return pack(front, out, max_out_size);
}
