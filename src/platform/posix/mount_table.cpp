// SPDX-License-Identifier: MIT
// One line of Linux's table of mounts taken apart.
#include "platform/posix/mount_table.h"

#include <cstdint>
#include <cstring>

namespace {

// The option by which an overlay names its upper directory.
constexpr char UPPER_DIRECTORY_OPTION[] = "upperdir=";

// The next field of `*line`, which ends at a blank or at the end of the
// line; *line moves past it and its blank. False when there is none.
bool next_field(const char **line, const char **start, size_t *length) {
  const char *at = *line;
  if (*at == '\0' || *at == '\n' || *at == ' ') return false;
  const char *end = at;
  while (*end != '\0' && *end != '\n' && *end != ' ') end++;
  *start = at;
  *length = static_cast<size_t>(end - at);
  *line = *end == ' ' ? end + 1 : end;
  return true;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The kernel writes a blank, a tab, a newline and a backslash in a name as
// a backslash and three octal digits.
bool unescape(const char *start, size_t length, char *name, size_t room) {
  size_t kept = 0;
  for (size_t i = 0; i < length; i++) {
    char c = start[i];
    if (c == '\\' && i + 3 < length && is_octal(start[i + 1]) && is_octal(start[i + 2]) &&
        is_octal(start[i + 3])) {
      c = static_cast<char>((start[i + 1] - '0') * 64 + (start[i + 2] - '0') * 8 +
                            (start[i + 3] - '0'));
      i += 3;
    }
    if (kept + 1 >= room) return false;
    name[kept++] = c;
  }
  name[kept] = '\0';
  return true;
}

// A decimal number that fills the field; false for anything else.
// Mount ids and device numbers both fit in 32 bits.
bool whole_number(const char *start, size_t length, uint32_t *value) {
  if (length == 0 || length > 10) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < length; i++) {
    if (start[i] < '0' || start[i] > '9') return false;
    v = v * 10 + static_cast<uint64_t>(start[i] - '0');
  }
  if (v > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

bool parse_mount_line(const char *line, MountEntry *entry) {
  const char *start;
  size_t length;
  uint32_t id, parent, major, minor;
  if (!next_field(&line, &start, &length) || !whole_number(start, length, &id)) return false;
  if (!next_field(&line, &start, &length) || !whole_number(start, length, &parent)) return false;
  if (!next_field(&line, &start, &length)) return false;
  const char *colon = static_cast<const char *>(memchr(start, ':', length));
  if (colon == nullptr || !whole_number(start, static_cast<size_t>(colon - start), &major) ||
      !whole_number(colon + 1, length - static_cast<size_t>(colon - start) - 1, &minor))
    return false;
  if (!next_field(&line, &start, &length)) return false;  // the root within the file system
  if (!next_field(&line, &start, &length) ||
      !unescape(start, length, entry->mount_point, sizeof entry->mount_point))
    return false;
  // The mount's options, then optional fields (shared:1, master:2) up to a lone "-".
  if (!next_field(&line, &start, &length)) return false;
  do {
    if (!next_field(&line, &start, &length)) return false;
  } while (length != 1 || *start != '-');
  if (!next_field(&line, &start, &length)) return false;  // the file system's type
  if (!next_field(&line, &start, &length) ||
      !unescape(start, length, entry->source, sizeof entry->source))
    return false;
  // The file system's options: an overlay names its upper directory there.
  entry->upper_directory[0] = '\0';
  if (next_field(&line, &start, &length)) {
    const char *end = start + length;
    for (const char *option = start; option < end;) {
      const char *comma =
          static_cast<const char *>(memchr(option, ',', static_cast<size_t>(end - option)));
      const char *option_end = comma == nullptr ? end : comma;
      size_t name_length = sizeof UPPER_DIRECTORY_OPTION - 1;
      if (static_cast<size_t>(option_end - option) > name_length &&
          memcmp(option, UPPER_DIRECTORY_OPTION, name_length) == 0 &&
          !unescape(option + name_length, static_cast<size_t>(option_end - option) - name_length,
                    entry->upper_directory, sizeof entry->upper_directory))
        return false;
      option = option_end + 1;
    }
  }
  entry->mount_id = id;
  entry->device_major = major;
  entry->device_minor = minor;
  return true;
}
