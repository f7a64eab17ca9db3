// SPDX-License-Identifier: MIT
// Everything the tool asks of the operating system, and nothing more. One
// folder a system implements it (posix/, windows/); no other file in src/
// includes a system header. File names are UTF-8 on every system, files are
// small non-negative descriptors, and a failure leaves its cause in errno,
// so that the reports can print it in one way everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- The process

// The command line in UTF-8: where the system hands it over in another form
// (Windows), replaces *argc and *argv with the words it was started with.
void take_command_line(int *argc, char ***argv);

// Before anything else is opened: every closed standard descriptor is given
// the null device, so that no file opened later can take its place and
// receive messages. False when that cannot be done.
bool fill_closed_standard_descriptors();

// Then: standard error carries bytes unchanged (no line-end translation), a
// console shows the UTF-8 messages right, and a write beyond a file-size
// limit fails and is reported rather than ending the process.
void prepare_process();

// The number of processors this process may run on (its affinity), at least 1.
int usable_processors();

// ---- What a file is

enum class FileKind {
  regular,
  directory,
  block_device,  // a disk, whose size only a seek tells
  character_device,  // a terminal, say: read as a file is
  pipe_or_socket,  // bits that cannot be read a second time
  symbolic_link,  // a link of any kind that leads elsewhere (on Windows, any reparse point)
  other,
};

struct FileIdentity {
  uint64_t device;  // the device, or the volume's serial number
  uint64_t file_number;  // the inode, or the file index
  uint64_t size;  // bytes
  int64_t modified_seconds;  // last write, at the system's finest step
  uint32_t modified_nanoseconds;
  FileKind kind;
};

// ---- Files

// Opens `name` for binary reading. A FIFO is opened without waiting for a
// writer, so that it can be told apart and refused; reads then wait as
// usual. -1 when it cannot be opened.
int open_input_file(const char *name);

// What the open `file` is; false when the system cannot tell.
bool identify_open_file(int file, FileIdentity *identity);

// What the name `name` itself is (a link is not followed), or with
// `follow_links` what it leads to; false when there is nothing there.
bool identify_name(const char *name, bool follow_links, FileIdentity *identity);

// Removes the name `name`: a file, a link of any kind or a FIFO goes, what a
// link leads to stays untouched. A directory stays; false then and whenever
// the name cannot be removed.
bool remove_name(const char *name);

// A new, empty file at `name`, open for binary writing, with the permissions
// the system gives new files; -1 when anything at all already sits at the
// name (a link is never followed) or the file cannot be created.
int create_new_file(const char *name);

// One read or write of the system, whose result it returns: the bytes moved,
// 0 at the end of a file, -1 on failure. An interrupted call returns -1
// with errno EINTR and is the caller's to ask again.
ptrdiff_t read_file(int file, void *buffer, size_t size);
ptrdiff_t write_file(int file, const void *buffer, size_t size);

// One read of up to `size` bytes at byte `offset` of `file`, safe to call
// from several threads at once on one file; the result as read_file's.
ptrdiff_t read_file_at(int file, void *buffer, size_t size, uint64_t offset);

// False when the system reports that the file's data did not all arrive.
bool close_file(int file);

// The size of the block device or disk open as `file`; 0 when it cannot be told.
uint64_t device_size(int file);

// ---- Names

// The directory in which the system puts a file opened as `path`, written to
// `directory` (room for `room` bytes, terminator included): the name up to
// its last separator, "." for a name in the current directory.
void directory_of(const char *path, char *directory, size_t room);

// The longest file name the file system of `directory` allows; -1 when it
// cannot be told.
long longest_name_in(const char *directory);

// ---- Standard error and time

bool standard_error_is_terminal();

// Columns of the terminal that standard error is on; 0 when it cannot be told.
int standard_error_columns();

// Milliseconds on a clock that never goes back; false when there is none.
bool monotonic_milliseconds(int64_t *now);
