// SPDX-License-Identifier: MIT
// Where Windows puts a file opened by a name, and how long a name the file
// system there allows.
#include <cstdio>

#include "platform/windows/windows_system.h"

void directory_of(const char *path, char *directory, size_t room) {
  // Windows reads `\`, `/` and a drive's colon as the end of the directory.
  size_t end = 0;
  bool after_drive = false;
  for (size_t i = 0; path[i] != '\0'; i++) {
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') {
      end = i + 1;
      after_drive = path[i] == ':';
    }
  }
  if (end == 0) {
    snprintf(directory, room, ".");
    return;
  }
  // The separator stays, so that `\` and `C:\` keep naming a root; "C:"
  // alone would be the drive's current directory, but said as "C:." it
  // reads as one on every API.
  snprintf(directory, room, "%.*s%s", static_cast<int>(end), path, after_drive ? "." : "");
}

long longest_name_in(const char *directory) {
  // The directory itself (backup semantics open directories; a junction is
  // followed, since the files go where it leads), not its parent's volume.
  HANDLE handle =
      open_name(directory, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  DWORD longest = 0;
  BOOL known =
      GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, &longest, nullptr, nullptr, 0);
  CloseHandle(handle);
  return known ? static_cast<long>(longest) : -1;
}
