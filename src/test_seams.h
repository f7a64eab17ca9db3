// SPDX-License-Identifier: MIT
// Every test seam by name, in one list: the variables a test may point
// elsewhere, each declared after "Test seam" in the header of its part.
// Whatever runs a test's child without a process of its own (on Windows a
// thread of the test program) saves and restores them all through this
// list, so that none leaks from one test into the next; a seam declared and
// not listed here, or listed and no longer declared, fails the suite
// (tools/check-seam-list).
#pragma once

// SEAM(name) for every seam of the tool's portable parts.
#define TOOL_TEST_SEAMS(SEAM)  \
  SEAM(channel_allocate)       \
  SEAM(channel_read)           \
  SEAM(channel_read_at)        \
  SEAM(channel_seek)           \
  SEAM(channel_write)          \
  SEAM(before_output_creation) \
  SEAM(name_max_of)            \
  SEAM(progress_clock)         \
  SEAM(message_write)          \
  SEAM(split_scan_threshold)   \
  SEAM(split_scan_unit)        \
  SEAM(scan_thread_starting)   \
  SEAM(scan_worker_waiting)    \
  SEAM(identify_input)

// And for every seam of the Windows layer (platform/windows/windows_system.h
// and medium.h).
#define WINDOWS_TEST_SEAMS(SEAM) \
  SEAM(console_write)            \
  SEAM(create_file)              \
  SEAM(end_interrupted_process)  \
  SEAM(standard_error_wait_ms)   \
  SEAM(device_control)           \
  SEAM(volume_place)             \
  SEAM(input_place)
