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
  symbolic_link,  // a link that leads elsewhere (on Windows, a name-surrogate reparse point)
  other,
};

struct FileIdentity {
  uint64_t device;  // the device, or the volume's serial number
  // For a device (block_device, character_device): which device it stands
  // for, so that another disk at the same name is told apart (POSIX st_rdev;
  // on Windows the disk and partition numbers); 0 for every other file.
  uint64_t device_number;
  uint64_t file_number;  // the inode, or the file id's low 64 bits
  uint64_t file_number_high;  // the 128-bit file id's high 64 bits (ReFS); 0 elsewhere
  uint64_t size;  // bytes; for a disk or block device, its length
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

// Moves the read position of `file`, a regular file or a disk, to byte
// `offset` from its start, for the next read_file to begin there. False,
// errno set and the position left as it was, when the system cannot: a file
// that has no position (a terminal, a pipe), an offset it does not allow.
bool seek_file(int file, uint64_t offset);

// The text the reports print for the errno value `error`: strerror's, or
// the system layer's own for a value its C library has no text for.
const char *system_error_text(int error);

// One read of up to `size` bytes at byte `offset` of `file`, safe to call
// from several threads at once on one file; the result as read_file's.
ptrdiff_t read_file_at(int file, void *buffer, size_t size, uint64_t offset);

// A descriptor through which one thread reads the open input `file` with
// read_file_at while other threads read it too, none waiting for another's
// read: on Windows, which serves the reads of one handle one at a time, a
// new handle to the very file `file` is (not to its name); on POSIX, and
// where no new handle can be had, `file` itself.
int open_reader_for_thread(int file);

// Closes what open_reader_for_thread(file) gave, and never `file` itself.
void close_reader_for_thread(int file, int reader);

// False when the system reports that the file's data did not all arrive.
bool close_file(int file);

// The size of the block device or disk open as `file`; 0 when it cannot be told.
uint64_t device_size(int file);

// Whether the directory `directory` lies on the device open as `input`:
// outputs made there would be written over the very sectors being salvaged.
// `unknown` when the system does not tell (a query refused), and the run
// then goes on; `no` for an input that is not a device.
enum class SameMedium { no, yes, unknown };
SameMedium directory_on_input_device(const char *directory, int input);

// ---- Names

// The directory in which the system puts a file opened as `path`, written to
// `directory` (room for `room` bytes, terminator included): the name up to
// its last separator, "." for a name in the current directory.
void directory_of(const char *path, char *directory, size_t room);

// The longest file name the file system of `directory` allows; -1 when it
// cannot be told.
long longest_name_in(const char *directory);

// True when `path` names a part of a file rather than a file: on Windows, a
// data stream (data.slv:part), whose outputs would become streams of that
// file. Never on POSIX, where `:` is part of a name.
bool names_a_data_stream(const char *path);

// True when the outputs of `path` go to the current directory rather than
// beside it, named after the name's last component, [*start, *start +
// *length) of `path`: on Windows a name in the device namespace
// (\\.\PhysicalDrive1, \\.\X:, \\?\GLOBALROOT\...) or, with `is_device`
// (the input opened is a disk, a volume or a character device), any name.
// On POSIX a device's directory is /dev, which lives in memory and is gone
// at the next boot: with `is_device`, any name; otherwise never.
bool device_name_component(const char *path, bool is_device, size_t *start, size_t *length);

// ---- Interruptions

// From now on, an interruption from outside (on POSIX SIGINT, SIGTERM, SIGHUP
// and SIGPIPE; on Windows the console's Ctrl+C, Ctrl+Break, close, logoff
// and shutdown) removes the file marked below, wipes the bytes set below
// from the screen, and ends the process as the interruption would have
// (killed by that signal; STATUS_CONTROL_C_EXIT). A signal the process was
// started with ignored stays ignored.
void catch_interruptions();

// Between the two, an interruption waits, and is handled at the release:
// for steps that must not be cut in two, such as creating a file and
// marking it. They do not nest.
void hold_interruptions();
void release_interruptions();

// `file`, just created new at `name`, goes if the run is interrupted, as
// long as the name still holds that very file: whatever was put at the name
// since stays. One file at a time; on Windows `file` must have been made by
// create_new_file.
void remove_on_interruption(const char *name, int file);

// The file marked stays after all: it is complete, or a failure is being
// reported, and an interruption now leaves it as it is.
void keep_on_interruption();

// The `size` bytes at `bytes` are written to standard error if the run is
// interrupted (they wipe a status line); 0 for none. They are copied.
void wipe_on_interruption(const char *bytes, size_t size);

// ---- Standard error and time

// Writes the `size` bytes of `text` to standard error in one call of the
// system, so that no other writer's bytes land inside them and a console
// never gets part of a character. On Windows a console is given them as
// UTF-16; a file or a pipe gets them through the C library's buffer, which
// is written out when full, at exit and at Ctrl+C. Texts of more than 4096
// bytes may go in pieces of whole characters. False when not all of them
// could be written; errno is then the system's reason.
bool write_standard_error(const char *text, size_t size);

bool standard_error_is_terminal();

// Columns of the terminal that standard error is on; 0 when it cannot be told.
int standard_error_columns();

// Milliseconds on a clock that never goes back; false when there is none.
bool monotonic_milliseconds(int64_t *now);
