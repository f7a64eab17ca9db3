// SPDX-License-Identifier: MIT
// What the Windows files of the system layer share: the one inclusion of
// <windows.h>, names turned to UTF-16 for the wide API, Win32 errors turned
// into errno, and the handles under the C library's descriptors.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <cerrno>
#include <io.h>
#include <windows.h>
// It takes its types from <windows.h>.
#include <winioctl.h>

#include "platform/platform.h"

// Room for any name the tool builds (under 260 bytes of UTF-8, so as many
// UTF-16 units at most) with a wide margin for what a caller passes.
constexpr size_t GIVEN_NAME_ROOM = 1024;
// Room for that name's full form, which holds the current directory: as
// long as the wide API takes any name.
constexpr size_t WIDE_NAME_ROOM = 32768;

struct WideName {
  wchar_t text[WIDE_NAME_ROOM];
};

// `name`, WTF-8 (UTF-8 that may hold lone surrogates, as the command line's
// words do), as UTF-16 in *wide; a name whose full form passes the 259
// characters of a plain path as that full form, verbatim (\\?\C:\...). False
// with errno set (EILSEQ for bytes that are not WTF-8, ENAMETOOLONG) when it
// cannot be.
// A name whose last component Win32 would read otherwise (see below) is
// given as a verbatim path: always when trimmed, and when a device's name
// whenever a file of exactly that name is there.
bool widen_name(const char *name, WideName *wide);

// How Win32 reads the last component of a plain path: as the device it
// reserves the name for (CON, PRN, AUX, NUL, COM0-9, LPT0-9, and COM and
// LPT with a superscript 1, 2 or 3, in any case, with or without an
// extension, trailing dots or spaces); trimmed of its trailing dots and
// spaces; or as written.
enum class LastComponent { as_written, device, trimmed };
LastComponent how_win32_reads(const wchar_t *component);

// Other programs may read, write, rename or delete a file while it is
// open, as on POSIX.
constexpr DWORD SHARED_EVERY_WAY = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// CreateFileW of the WTF-8 `name`, or of the UTF-16 `name`, shared every
// way; INVALID_HANDLE_VALUE, errno set, when it cannot be opened.
HANDLE open_name(const char *name, DWORD access, DWORD disposition, DWORD flags);
HANDLE open_wide_name(const wchar_t *name, DWORD access, DWORD disposition, DWORD flags);

// Test seam: CreateFileW, through which both open every name, so that a
// test can answer as a file system that wine does not imitate would (NTFS,
// with its reparse points and access rights).
extern HANDLE(WINAPI *create_file)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                   HANDLE);

// The UTF-16 `text` as WTF-8 in new memory the caller owns, every unit
// kept (a lone surrogate too); null when memory runs out.
char *narrow_text(const wchar_t *text);

// The errno value the reports print for the Win32 error `error`: EIO for
// every failing disk, medium, device or network, as Linux says for them.
int errno_for_system_error(DWORD error);

// Codes newer than some headers know, with the values Windows gives them.
#ifndef ERROR_NO_SUCH_DEVICE
#define ERROR_NO_SUCH_DEVICE 433L
#endif
#ifndef ERROR_DEVICE_HARDWARE_ERROR
#define ERROR_DEVICE_HARDWARE_ERROR 483L
#endif
#ifndef ERROR_VIRUS_INFECTED
#define ERROR_VIRUS_INFECTED 225L
#endif
#ifndef ERROR_VIRUS_DELETED
#define ERROR_VIRUS_DELETED 226L
#endif
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

// errno from GetLastError(), for the reports that print it.
void set_errno_from_last_error();

// Windows' C library has no disk quota error; this value prints as Linux's.
#ifndef EDQUOT
#define EDQUOT 160
#endif

// What read_file returns for a ReadFile (plain or at an offset) of `handle`
// that returned `read` after `got` bytes: the bytes, 0 at the end of the
// data, or -1 with errno set.
ptrdiff_t read_outcome(HANDLE handle, BOOL read, DWORD got);

// `attributes` as FILE_BASIC_INFO takes them: there 0 leaves them as they
// were, and FILE_ATTRIBUTE_NORMAL is valid only alone.
DWORD plain_attributes(DWORD attributes);

// What a file's attributes are while an older output is moved aside to be
// deleted (see remove_name): hidden, and not read-only, which would forbid
// the deletion.
DWORD attributes_while_moved_aside(DWORD attributes);

// What a file is, from its attributes and, for a reparse point, its tag:
// only a name surrogate (a symbolic link, a junction) leads elsewhere; a
// placeholder or a deduplicated file is the file it stands for.
FileKind kind_of_attributes(DWORD attributes, DWORD reparse_tag);

// The identity of a file on a disk from its handle information and, where
// the system has it, its 64-bit volume serial and 128-bit file id.
void assemble_identity(const BY_HANDLE_FILE_INFORMATION &information, const FILE_ID_INFO *id,
                       DWORD reparse_tag, FileIdentity *identity);

// SetFileInformationByHandle, through which every name is removed: a test
// can answer as a system that wine does not imitate would.
extern BOOL(WINAPI *set_file_information)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

// ReOpenFile, through which each thread of the split scan gets a handle of
// its own: a test can answer as a system that refuses one.
extern HANDLE(WINAPI *reopen_file)(HANDLE, DWORD, DWORD, DWORD);

// The disposition class that deletes with POSIX semantics (Windows 10
// 1809 and later), which the headers leave out of their enumeration.
constexpr auto FILE_DISPOSITION_INFO_EX_CLASS = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD DELETE_WITH_POSIX_SEMANTICS = FILE_DISPOSITION_FLAG_DELETE |
                                              FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                              FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;

// The console's control handler (interruptions.cpp): removes the output
// being written, then writes out what standard error holds and wipes the
// status line, waiting standard_error_wait_ms for that at most, and ends
// the process through end_interrupted_process.
BOOL WINAPI on_console_event(DWORD event);

// Test seams: how the handler ends the process, with the status given; how
// long it waits for standard error to be written out (a second); and, after
// a test's child thread ended without the process (in the handler, or
// while interruptions were held), a fresh start with nothing marked or
// held, while no other thread uses them.
extern void (*end_interrupted_process)(UINT status);
extern DWORD standard_error_wait_ms;
void forget_interruption();

// The lock that the handler, hold_interruptions and every change to what
// the handler reads take: a test sees through it who holds them.
CRITICAL_SECTION *interruption_guard();

// The handle under the C library's descriptor `file`; INVALID_HANDLE_VALUE,
// or -2 for a standard one the process was started without, when none.
inline HANDLE handle_of(int file) {
  // The C library keeps each handle as an integer.
  return reinterpret_cast<HANDLE>(_get_osfhandle(file));  // NOLINT(performance-no-int-to-ptr)
}

// Test seam: the call that gives a console standard error's text, as
// WriteConsoleW does.
extern BOOL(WINAPI *console_write)(HANDLE console, const void *text, DWORD units, DWORD *written,
                                   void *reserved);
