// SPDX-License-Identifier: MIT
// The split first pass: one range of the file per thread, the markers merged in file order.
#include "recovery/scan_workers.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "bit_channel.h"
#include "fatal_reports.h"
#include "processor/processor_paths.h"
#include "progress_line.h"
#include "recovery/marker_positions.h"
#include "stream_format.h"

// Below this the single pass is as good: on a smaller warm file two threads
// save little of its time for the processor time they add
// (bench/scan-scaling BUILD_DIR 8 16 32; the README's Performance).
uint64_t split_scan_threshold = uint64_t{32} << 20;
// Raw disks read only whole sectors: every range starts on a MiB.
uint64_t split_scan_unit = uint64_t{1} << 20;
void (*scan_thread_starting)(int index) = nullptr;
void (*scan_worker_waiting)() = nullptr;

namespace {

// Past four threads the copying out of the page cache itself grows dearer,
// for the scan's processor time as for as many bare readers', where four
// already scan in well under a bare read's time (bench/scan-scaling, and
// bench/parallel_read N; the README's Performance). Each range should also
// be long enough that its start-up is lost in its reading. SELVMEND_THREADS
// asks for more.
constexpr int MOST_AUTOMATIC_WORKERS = 4;
constexpr uint64_t BYTES_PER_WORKER = uint64_t{32} << 20;
// What SELVMEND_THREADS may ask for at most.
constexpr int MOST_WORKERS = 64;

// Reads a worker makes are whole sectors of a raw disk where the file is one:
// its buffer, offsets and sizes are multiples of this.
constexpr size_t SECTOR = READ_ALIGNMENT;
constexpr size_t CHUNK = CHANNEL_BUFFER_SIZE;
// Read past a range's end, so that a marker starting in its last bit is
// found whole; at least MARKER_REACH bytes of it are needed.
constexpr size_t LOOKAHEAD = SECTOR;
// Room before and after the bytes read, as a channel keeps around what it
// delivers, for the same search.
constexpr size_t LOOKBEHIND = CHANNEL_LOOKBEHIND;
constexpr size_t SLACK = CHANNEL_SLACK;
// Markers a worker may have found before the merge takes them; a worker
// that gets this far ahead waits.
constexpr size_t RING = 4096;
// Markers the merge moves out of a ring at a time.
constexpr size_t BATCH = 256;
// Markers in the last MARKER_REACH bytes of a range: at most 8 a byte.
constexpr int HELD_ROOM = 8 * MARKER_REACH + 8;
// How often the waiting merge redraws the status line.
constexpr auto TICK = std::chrono::milliseconds(100);

enum class WorkerState { running, complete, ended, failed };

struct ScanWorker {
  // Set before the thread starts, then only read.
  int file;
  uint64_t begin;  // the first byte of the range
  uint64_t end;  // one past its last; UINT64_MAX for the last range, read to the end
  uint64_t read_limit;  // no read reaches past this byte of the file
  bool first;  // the range at the start of the file
  void *memory;
  unsigned char *data;  // SECTOR-aligned, LOOKBEHIND readable bytes before it
  BitPosition *ring;
  std::thread thread;
  // The thread's own: what it reads the file through, while it runs.
  int reader;
  // Under `lock`.
  uint64_t pushed, taken;  // markers put into the ring and taken out
  uint64_t read_through;  // bytes [begin, read_through) of the range have been read
  WorkerState state;
  uint64_t end_at;  // ended: the end of the data; failed: where the read failed
  int error;  // failed: errno
};

// The workers and what they share, built in place and never destroyed: a
// report may end the run while a worker is still inside a read, and the
// worker may go on using them while the process exits.
struct Pool {
  ScanWorker workers[MOST_WORKERS];
  std::mutex lock;
  std::condition_variable changed;  // a worker has news for the merge
  std::condition_variable room;  // the merge has taken markers out of a ring
};
alignas(Pool) unsigned char pool_storage[sizeof(Pool)];
Pool &pool = *new (pool_storage) Pool;
std::mutex &lock = pool.lock;
std::condition_variable &changed = pool.changed;
std::condition_variable &room = pool.room;
// The threads of pool.workers[0, worker_count) have started and not been
// joined; those of [0, abandoned_count) were let go by a report.
int worker_count;
int abandoned_count;
// Under `lock`: the worker threads that have not yet done with the pool.
int threads_running;
std::atomic<bool> stopping;
// Every worker has been started: until then none reads, so that the single
// pass can still take over from the start of the file (on Windows a read at
// an offset moves the position of the handle it is made through, which is
// the shared one for a worker that could not have a reader of its own).
bool started;
std::atomic<uint64_t> bytes_read;

// SELVMEND_THREADS as a number from 1 to MOST_WORKERS; 0 when unset, not a
// number or out of that range, which leaves the choice to the machine.
int workers_asked(const char *setting) {
  if (setting == nullptr || *setting == '\0') return 0;
  int asked = 0;
  for (const char *c = setting; *c != '\0'; c++) {
    if (*c < '0' || *c > '9') return 0;
    asked = asked * 10 + (*c - '0');
    if (asked > MOST_WORKERS) return 0;
  }
  return asked;
}

struct ReadResult {
  uint64_t got;
  WorkerState state;  // running when all was read
};

// Reads until `at_least` of `size` bytes at `offset` have come, the data ends
// or a read fails. The status line counts them when they are the range's own:
// the bytes read beyond it are the next range's.
ReadResult read_at_least(ScanWorker *w, unsigned char *buffer, size_t size, uint64_t at_least,
                         uint64_t offset, bool own) {
  ReadResult result{0, WorkerState::running};
  // A disk fails a read that crosses its end: the read is cut there, and
  // the data ends with it.
  if (offset >= w->read_limit) {
    result.state = WorkerState::ended;
    return result;
  }
  bool cut = w->read_limit - offset < size;
  if (cut) {
    size = static_cast<size_t>(w->read_limit - offset);
    if (at_least > size) at_least = size;
  }
  while (result.got < at_least) {
    ptrdiff_t done =
        channel_read_at(w->reader, buffer + result.got, size - result.got, offset + result.got);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      w->error = errno;
      result.state = WorkerState::failed;
      break;
    }
    if (done == 0) {
      result.state = WorkerState::ended;
      break;
    }
    result.got += static_cast<uint64_t>(done);
    if (own) bytes_read.fetch_add(static_cast<uint64_t>(done), std::memory_order_relaxed);
  }
  if (cut && result.state == WorkerState::running && result.got == size)
    result.state = WorkerState::ended;
  return result;
}

// Markers found, on their way into the ring.
struct Found {
  BitPosition bits[BATCH];
  size_t count;
};

void push_found(ScanWorker *w, Found *found) {
  size_t next = 0;
  while (next < found->count) {
    std::unique_lock<std::mutex> held(lock);
    room.wait(held, [w] { return w->pushed - w->taken < RING || stopping.load(); });
    // Stopped: nothing more is wanted, and the batch must not stay full.
    if (stopping.load()) break;
    while (next < found->count && w->pushed - w->taken < RING)
      w->ring[w->pushed++ % RING] = found->bits[next++];
    held.unlock();
    changed.notify_all();
  }
  found->count = 0;
}

struct Search {
  ScanWorker *worker;
  Found *found;
};

bool keep_found(void *context, BitPosition bit_position) {
  auto *search = static_cast<Search *>(context);
  Found *found = search->found;
  if (found->count == BATCH) {
    push_found(search->worker, found);
    if (stopping.load(std::memory_order_relaxed)) return false;
  }
  found->bits[found->count++] = bit_position;
  return true;
}

// Looks at the starts [from, stop) of the bytes at `data`, the first of which
// is byte `offset` of the file; a marker must end within the first `limit`
// bytes of the file.
void search(ScanWorker *w, const unsigned char *data, uint64_t offset, int64_t from, int64_t stop,
            uint64_t limit, Found *found) {
  Search search{w, found};
  find_marker_positions(data, offset, from, stop, limit, keep_found, &search);
}

void finish(ScanWorker *w, Found *found, WorkerState state, uint64_t end_at) {
  push_found(w, found);
  {
    std::lock_guard<std::mutex> held(lock);
    w->state = state;
    w->end_at = end_at;
  }
  changed.notify_all();
}

// Reads and searches the range until it is done, the data ends, a read fails or
// the merge stops the workers.
void read_range(ScanWorker *w) {
  unsigned char *data = w->data;
  Found found;
  found.count = 0;
  int64_t next_start = w->first ? FIRST_MARKER_START : static_cast<int64_t>(w->begin);
  uint64_t at = w->begin;
  for (bool first_read = true;; first_read = false) {
    bool range_end = w->end - at <= CHUNK;
    size_t want = range_end ? static_cast<size_t>(w->end - at) : CHUNK;
    ReadResult r = read_at_least(w, data, want, want, at, true);
    uint64_t filled = at + r.got;
    // The merge may be waiting for this range's first bytes, to tell
    // whether the markers at the end of the range before it are whole; it
    // takes none of this range's markers until it knows, so it learns
    // before they are handed over, which may wait for room.
    {
      std::lock_guard<std::mutex> held(lock);
      w->read_through = filled;
    }
    if (first_read) changed.notify_all();
    memset(data + r.got, 0, SLACK);
    // What the single pass would look at with these bytes: every start
    // whose eight bytes have come, or at the end every start whose marker fits.
    int64_t stop = static_cast<int64_t>(filled) - static_cast<int64_t>(MARKER_REACH);
    uint64_t limit = filled;
    WorkerState state = r.state;
    uint64_t end_at = filled;
    if (state == WorkerState::ended) {
      stop = static_cast<int64_t>(filled);
    } else if (state == WorkerState::running && range_end) {
      // The range's own starts go to the merge before the read past its
      // end, which may never return where the single pass would already
      // have ended the run on one of them (at the block limit).
      search(w, data, at, next_start, stop, limit, &found);
      push_found(w, &found);
      if (stopping.load(std::memory_order_relaxed)) return;
      if (stop > next_start) next_start = stop;
      ReadResult ahead = read_at_least(w, data + r.got, LOOKAHEAD, MARKER_REACH, filled, false);
      memset(data + r.got + ahead.got, 0, SLACK);
      end_at = limit = filled + ahead.got;
      if (ahead.got >= MARKER_REACH) {
        stop = static_cast<int64_t>(filled);
        state = WorkerState::complete;
      } else if (ahead.state == WorkerState::failed) {
        stop = static_cast<int64_t>(end_at) - static_cast<int64_t>(MARKER_REACH);
        state = WorkerState::failed;
      } else {
        // The file now ends within reach of this range's last bytes: this
        // worker sees the end, and the ranges after it count for nothing.
        stop = static_cast<int64_t>(end_at);
        state = WorkerState::ended;
      }
    }
    search(w, data, at, next_start, stop, limit, &found);
    if (state != WorkerState::running) {
      finish(w, &found, state, end_at);
      return;
    }
    push_found(w, &found);
    if (stopping.load(std::memory_order_relaxed)) return;
    if (stop > next_start) next_start = stop;
    memmove(data - LOOKBEHIND, data + r.got - LOOKBEHIND, LOOKBEHIND);
    at = filled;
  }
}

void work(ScanWorker *w) {
  {
    std::unique_lock<std::mutex> held(lock);
    room.wait(held, [] {
      if (started || stopping.load()) return true;
      if (scan_worker_waiting != nullptr) scan_worker_waiting();
      return false;
    });
    if (stopping.load()) return;
  }
  // A reader of its own, so that the system need not take this thread's
  // reads one at a time with the others'.
  w->reader = open_reader_for_thread(w->file);
  read_range(w);
  close_reader_for_thread(w->file, w->reader);
}

void run_worker(ScanWorker *w) {
  work(w);
  std::lock_guard<std::mutex> held(lock);
  threads_running--;
  changed.notify_all();
}

// The workers a report let go, once they have all seen the stop and left the
// pool: only a test's process scans again after a report.
void reclaim_abandoned_workers() {
  if (abandoned_count == 0) return;
  {
    std::unique_lock<std::mutex> held(lock);
    changed.wait(held, [] { return threads_running == 0; });
  }
  for (int i = 0; i < abandoned_count; i++) {
    free(pool.workers[i].memory);
    pool.workers[i].memory = nullptr;
  }
  abandoned_count = 0;
}

uint64_t round_down(uint64_t value, uint64_t step) { return value / step * step; }

// A range must hold more than the bytes a marker reaches past its start.
uint64_t range_unit() { return split_scan_unit < 8 ? 8 : split_scan_unit; }

bool start_workers(int file, uint64_t size, uint64_t read_limit, int count) {
  reclaim_abandoned_workers();
  // The first call picks the search for this processor and keeps it: made
  // here, before any worker starts, it is no race between them.
  (void)path_functions();
  bytes_read.store(0);
  stopping.store(false);
  started = false;
  uint64_t unit = range_unit();
  size_t data_room = CHUNK + LOOKAHEAD + SLACK;
  data_room = (data_room + 63) / 64 * 64;
  size_t memory_room = SECTOR + LOOKBEHIND + data_room + RING * sizeof(BitPosition);
  for (int i = 0; i < count; i++) {
    ScanWorker &w = pool.workers[i];
    w.file = file;
    w.read_limit = read_limit;
    w.begin = i == 0 ? 0 : round_down(size / static_cast<uint64_t>(count) * i, unit);
    w.end = i == count - 1 ? UINT64_MAX
                           : round_down(size / static_cast<uint64_t>(count) * (i + 1), unit);
    w.first = i == 0;
    w.pushed = w.taken = 0;
    w.read_through = w.begin;
    w.state = WorkerState::running;
    w.end_at = 0;
    w.error = 0;
    w.memory = channel_allocate(memory_room);
    if (w.memory == nullptr) {
      worker_count = i;
      stop_scan_workers();
      return false;
    }
    worker_count = i + 1;
    auto address = reinterpret_cast<uintptr_t>(w.memory) + LOOKBEHIND;
    w.data = static_cast<unsigned char *>(w.memory) +
             ((address + SECTOR - 1) / SECTOR * SECTOR - reinterpret_cast<uintptr_t>(w.memory));
    memset(w.data - LOOKBEHIND, 0, LOOKBEHIND);
    w.ring = reinterpret_cast<BitPosition *>(w.data + data_room);
  }
  // The threads start with the interruptions blocked, and keep them so:
  // the handler runs on this thread alone, never beside its drawing of the
  // status line or while it changes what the handler wipes.
  hold_interruptions();
  bool all_started = true;
  for (int i = 0; i < count; i++) {
    // The standard library reports a thread it cannot start by throwing,
    // std::system_error or std::bad_alloc; the single pass then does the
    // work, once the threads started so far have been stopped and joined.
    try {
      if (scan_thread_starting != nullptr) scan_thread_starting(i);
      pool.workers[i].thread = std::thread(run_worker, &pool.workers[i]);
    } catch (...) {
      all_started = false;
      break;
    }
    // Counted once started: the thread may count itself out first, but
    // the count is read only by the next scan.
    std::lock_guard<std::mutex> held(lock);
    threads_running++;
  }
  release_interruptions();
  if (!all_started) {
    stop_scan_workers();
    return false;
  }
  {
    std::lock_guard<std::mutex> held(lock);
    started = true;
  }
  room.notify_all();
  return true;
}

// The byte in which the marker ending at `bit_position` starts; 0 for one
// that starts before the file (FIRST_MARKER_START).
uint64_t start_byte(BitPosition bit_position) {
  return bit_position < MARKER_BITS ? 0 : (bit_position - MARKER_BITS) / 8;
}

}  // namespace

int split_worker_count(uint64_t size, int processors, const char *setting) {
  if (size < split_scan_threshold) return 1;
  int count = workers_asked(setting);
  if (count == 0) {
    count = processors < MOST_AUTOMATIC_WORKERS ? processors : MOST_AUTOMATIC_WORKERS;
    if (static_cast<uint64_t>(count) > size / BYTES_PER_WORKER)
      count = static_cast<int>(size / BYTES_PER_WORKER);
  }
  // Every range holds at least one step.
  if (static_cast<uint64_t>(count) > size / range_unit())
    count = static_cast<int>(size / range_unit());
  return count < 1 ? 1 : count;
}

int scan_workers_for(int file, const FileIdentity &input, uint64_t *size) {
  *size = 0;
  if (input.kind == FileKind::regular)
    *size = input.size;
  else if (input.kind == FileKind::block_device)
    *size = device_size(file);
  if (*size == 0 || *size < split_scan_threshold) return 1;
  return split_worker_count(*size, usable_processors(), getenv("SELVMEND_THREADS"));
}

namespace {

// Tells every worker to stop. Under the lock, so that a worker between its
// look at `stopping` and its wait cannot miss the news.
void tell_workers_to_stop() {
  {
    std::lock_guard<std::mutex> held(lock);
    stopping.store(true);
  }
  room.notify_all();
}

}  // namespace

void stop_scan_workers() {
  if (worker_count == 0) return;
  tell_workers_to_stop();
  for (int i = 0; i < worker_count; i++) {
    if (pool.workers[i].thread.joinable()) pool.workers[i].thread.join();
    free(pool.workers[i].memory);
    pool.workers[i].memory = nullptr;
  }
  worker_count = 0;
}

// A worker may be inside a read that never returns (a failing disk, a dead
// network share): the report does not wait for it, and it keeps its memory.
// Let go, its thread is no longer joinable, and the process may end with it.
void abandon_scan_workers() {
  if (worker_count == 0) return;
  tell_workers_to_stop();
  for (int i = 0; i < worker_count; i++)
    if (pool.workers[i].thread.joinable()) pool.workers[i].thread.detach();
  abandoned_count = worker_count;
  worker_count = 0;
}

bool split_scan(int file, uint64_t size, uint64_t read_limit, int workers,
                void (*deliver)(BitPosition), uint64_t *data_end) {
  const int count = workers;
  if (count > MOST_WORKERS || !start_workers(file, size, read_limit, count)) return false;
  // Markers in the last bytes of a range, which need the next range's first
  // bytes to be whole: a read failure there would come first in a single pass.
  BitPosition held[HELD_ROOM];
  int held_count = 0;
  for (int i = 0; i < count; i++) {
    ScanWorker &w = pool.workers[i];
    bool last = i == count - 1;
    if (held_count > 0) {
      uint64_t need = start_byte(held[held_count - 1]) + 8;
      std::unique_lock<std::mutex> guard(lock);
      while (w.read_through < need && w.state == WorkerState::running) {
        if (!changed.wait_for(guard, TICK, [&w, need] {
              return w.read_through >= need || w.state != WorkerState::running;
            })) {
          guard.unlock();
          tick_progress_line(bytes_read.load(std::memory_order_relaxed));
          guard.lock();
        }
      }
      uint64_t read_through = w.read_through;
      bool ended = w.state == WorkerState::ended;
      guard.unlock();
      for (int h = 0; h < held_count; h++)
        if (read_through >= start_byte(held[h]) + 8 || (ended && held[h] <= 8 * read_through))
          deliver(held[h]);
      held_count = 0;
    }
    WorkerState state;
    for (;;) {
      BitPosition batch[BATCH];
      size_t taken = 0;
      bool drained;
      {
        std::unique_lock<std::mutex> guard(lock);
        if (!changed.wait_for(guard, TICK, [&w] {
              return w.pushed != w.taken || w.state != WorkerState::running;
            })) {
          guard.unlock();
          tick_progress_line(bytes_read.load(std::memory_order_relaxed));
          continue;
        }
        while (taken < BATCH && w.taken < w.pushed) batch[taken++] = w.ring[w.taken++ % RING];
        state = w.state;
        drained = w.taken == w.pushed;
      }
      if (taken > 0) room.notify_all();
      for (size_t m = 0; m < taken; m++) {
        if (!last && start_byte(batch[m]) + 8 > w.end)
          held[held_count++] = batch[m];
        else
          deliver(batch[m]);
      }
      tick_progress_line(bytes_read.load(std::memory_order_relaxed));
      if (state != WorkerState::running && drained) break;
    }
    if (state == WorkerState::complete) continue;
    // The range saw the end of the data or a failed read: its own last
    // markers are those the single pass would have found before either.
    for (int h = 0; h < held_count; h++) deliver(held[h]);
    if (state == WorkerState::ended) {
      *data_end = w.end_at;
      stop_scan_workers();
      return true;
    }
    int error = w.error;
    abandon_scan_workers();
    errno = error;
    report_read_failure();
  }
  // The last range is read to the end of the data or a failure.
  abort();
}
