// SPDX-License-Identifier: MIT
// Where Windows puts a file opened by a name, which names lead to no
// directory at all (devices, data streams), and how long a name the file
// system there allows.
#include <cstdio>
#include <cstring>

#include "platform/windows/windows_system.h"

namespace {

// Either slash separates the components of a name. A colon does so only
// after a drive's letter: the uses below that can meet one ask
// is_drive_colon, and any other colon, which opens a data stream's name, was
// refused (names_a_data_stream) before an output is named.
bool is_slash(char c) { return c == '\\' || c == '/'; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Past the prefix of a name in one of the system's namespaces: \\.\ (the
// devices), \\?\ (verbatim names) or \??\ (the same, as NT writes it), 0
// for any other name. The first two take `/` as well.
size_t namespace_prefix_length(const char *path) {
  if (strncmp(path, "\\??\\", 4) == 0) return 4;
  bool prefixed = is_slash(path[0]) && is_slash(path[1]) && (path[2] == '.' || path[2] == '?') &&
                  is_slash(path[3]);
  return prefixed ? 4 : 0;
}

// Where a drive's colon may stand: after the first letter of the name, or of
// what follows a namespace prefix (C:data.slv, \\?\C:\data.slv, \\.\C:).
// Any other colon opens the name of a data stream.
bool is_drive_colon(const char *path, size_t at) {
  size_t start = namespace_prefix_length(path);
  return at == start + 1 && is_letter(path[start]);
}

bool starts_with_word(const char *text, const char *word) {
  size_t length = strlen(word);
  for (size_t i = 0; i < length; i++) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return is_slash(text[length]);
}

// A name that leads to a device rather than to a file in a directory where
// more files can be made: everything under \\.\, \\?\GLOBALROOT\ (the
// system's object names), and a verbatim name of one component
// (\\?\Volume{...}, \\?\C:).
bool in_device_namespace(const char *path) {
  size_t start = namespace_prefix_length(path);
  if (start == 0) return false;
  if (path[2] == '.') return true;
  const char *rest = path + start;
  return starts_with_word(rest, "GLOBALROOT") || strpbrk(rest, "\\/") == nullptr;
}

}  // namespace

void directory_of(const char *path, char *directory, size_t room) {
  // Windows reads `\`, `/` and a drive's colon as the end of the directory.
  size_t end = 0;
  bool after_drive = false;
  for (size_t i = 0; path[i] != '\0'; i++) {
    if (is_slash(path[i]) || (path[i] == ':' && is_drive_colon(path, i))) {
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

bool names_a_data_stream(const char *path) {
  for (const char *colon = strchr(path, ':'); colon != nullptr; colon = strchr(colon + 1, ':'))
    if (!is_drive_colon(path, static_cast<size_t>(colon - path))) return true;
  return false;
}

bool device_name_component(const char *path, bool is_device, size_t *start, size_t *length) {
  if (!is_device && !in_device_namespace(path)) return false;
  // The last component that is not empty (\\?\Volume{...}\ names the
  // volume's root, but its component is still the volume's name), without
  // a drive's colon: \\.\X: gives X.
  size_t end = strlen(path);
  while (end > 0 && is_slash(path[end - 1])) end--;
  size_t begin = end;
  while (begin > 0 && !is_slash(path[begin - 1])) begin--;
  if (end > begin && path[end - 1] == ':') end--;
  *start = begin;
  *length = end - begin;
  return true;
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
