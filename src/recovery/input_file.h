// SPDX-License-Identifier: MIT
// The damaged file, opened once by each pass. The scan notes which file it
// read; the extraction makes sure it reads that same file, unchanged, and no
// output is ever written over it.
#pragma once

#include "platform/platform.h"

// True when a and b describe one file: the same file number on the same
// device. Files on two file systems may share a file number.
bool same_file(const FileIdentity &a, const FileIdentity &b);

// A disk, a partition or a terminal rather than a file in a directory.
bool is_device(FileKind kind);

// What the input is and which file it was, recorded when the scan opened it:
// the extraction checks it reads the same file, and no output may be it.
extern FileIdentity input_identity;

// Opens input_path for the scan and records its identity in input_identity.
// Ends the run when it cannot be opened, and when it is a pipe or a socket,
// whose bits a second pass could not read again.
int open_input_for_scan();

// Opens input_path again for the extraction. Ends the run when it cannot be
// opened, and when it is not the file the scan read, or has been written to
// or resized since.
int open_input_for_extraction();
