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
#include <io.h>
#include <windows.h>
// These take their types from <windows.h>.
#include <shellapi.h>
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
bool widen_name(const char *name, WideName *wide);

// CreateFileW of the WTF-8 `name`, shared every way as a file is on POSIX;
// INVALID_HANDLE_VALUE, errno set, when it cannot be opened.
HANDLE open_name(const char *name, DWORD access, DWORD disposition, DWORD flags);

// The UTF-16 `text` as WTF-8 in new memory the caller owns, every unit
// kept (a lone surrogate too); null when memory runs out.
char *narrow_text(const wchar_t *text);

// errno from GetLastError(), for the reports that print it.
void set_errno_from_last_error();

// The console's control handler (interruptions.cpp): removes the output
// being written, wipes the status line, and ends
// the process through end_interrupted_process.
BOOL WINAPI on_console_event(DWORD event);

// Test seams: how the handler ends the process, with the status given; and,
// after a test's child thread ended without the process (in the handler, or
// while interruptions were held), a fresh start with nothing marked or
// held, while no other thread uses them.
extern void (*end_interrupted_process)(UINT status);
void forget_interruption();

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
