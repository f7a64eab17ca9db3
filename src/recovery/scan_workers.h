// SPDX-License-Identifier: MIT
// The first pass over a large file, split into ranges with one thread each.
// A worker reads its range with positioned reads into a buffer of its own
// and looks for the markers whose first bit lies in it; the calling thread
// takes the markers in file order and hands each on, so that the listing is
// the one a single pass gives. Only the calling thread touches the tables,
// the run context and standard error.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "recovery/block_list.h"

// How many threads should scan the open `file`, which is `input`, and in
// *size its bytes: 1 for the single pass (small inputs, and whatever is not
// a regular file or a disk of known size). SELVMEND_THREADS in the
// environment sets the number.
int scan_workers_for(int file, const FileIdentity &input, uint64_t *size);

// The same choice for an input of `size` bytes on `processors` processors,
// with `setting` the text of SELVMEND_THREADS (nullptr when unset).
int split_worker_count(uint64_t size, int processors, const char *setting);

// Scans `file`, `size` bytes when opened, with `workers` threads, no read
// reaching past byte `read_limit` (see limit_reads). Gives
// `deliver` every marker in file order, as the count of bits up to and
// including its last, on this thread; returns true with *data_end set to
// the bytes the scan saw. A failed read ends the run here, after every
// marker before it. False, with nothing delivered, when the threads or
// their memory cannot be had.
bool split_scan(int file, uint64_t size, uint64_t read_limit, int workers,
                void (*deliver)(BitPosition), uint64_t *data_end);

// Stops every worker and waits for it; does nothing when none runs.
void stop_scan_workers();

// Tells every worker to stop and waits for none: called before a report
// ends the run in the middle of a split scan, which must not hang on a
// worker stuck in a read. The next split scan, if any, waits until they
// have all stopped.
void abandon_scan_workers();

// Test seams: the smallest input that is split, and the step at which the
// ranges start (a multiple of the largest sector size; at least 8 bytes).
extern uint64_t split_scan_threshold;
extern uint64_t split_scan_unit;

// Test seams: called on the calling thread before the thread of worker
// `index` starts, and may throw as a failed start does; and called on a
// worker, under the lock, when it has looked and found that it must wait
// for the others to start.
extern void (*scan_thread_starting)(int index);
extern void (*scan_worker_waiting)();
