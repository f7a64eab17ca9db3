// SPDX-License-Identifier: MIT
// Names are WTF-8 inside the tool and UTF-16 at the wide API: the two
// conversions, with nothing lost or guessed on the way. WTF-8 is UTF-8 that
// also carries a lone surrogate (which NTFS allows in a name) as the three
// bytes its code point would have, so that every UTF-16 name comes back
// unchanged and names the one file it named.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/windows/windows_system.h"

namespace {

bool is_high_surrogate(uint32_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool is_low_surrogate(uint32_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }
bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The code point at bytes[*at] (0 ends the name), *at moved past it; false
// when the bytes there are not WTF-8: a stray or missing continuation byte,
// an overlong form, a value past U+10FFFF.
bool next_code_point(const unsigned char *bytes, size_t *at, uint32_t *code) {
  unsigned char lead = bytes[*at];
  int more;
  uint32_t least;  // the smallest value the length may carry
  if (lead < 0x80) {
    *code = lead;
    more = 0;
    least = 0;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    *code = lead & 0x1fu;
    more = 1;
    least = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    *code = lead & 0x0fu;
    more = 2;
    least = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    *code = lead & 0x07u;
    more = 3;
    least = 0x10000;
  } else {
    return false;
  }
  for (int i = 1; i <= more; i++) {
    unsigned char byte = bytes[*at + static_cast<size_t>(i)];
    if (!is_continuation(byte)) return false;  // the terminator included
    *code = (*code << 6) | (byte & 0x3fu);
  }
  if (*code < least || *code > 0x10ffff) return false;
  *at += static_cast<size_t>(more) + 1;
  return true;
}

// Windows opens a name whose full form is longer than this only for a
// program that declares long paths on a system where they are enabled.
constexpr size_t LONGEST_PLAIN_PATH = MAX_PATH - 1;

bool starts_with(const wchar_t *text, const wchar_t *prefix) {
  return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A name the wide API takes as it is, however long: already verbatim
// (\\?\, or the NT form \??\), or in the device namespace (\\.\ and its
// forms with slashes), which is not a path to make full.
bool left_as_given(const wchar_t *text) {
  if (starts_with(text, L"\\\\?\\") || starts_with(text, L"\\??\\")) return true;
  return is_separator(text[0]) && is_separator(text[1]) && (text[2] == L'.' || text[2] == L'?') &&
         is_separator(text[3]);
}

bool is_short_absolute(const wchar_t *text, size_t length) {
  bool absolute = (is_separator(text[0]) && is_separator(text[1])) ||
                  (text[0] != L'\0' && text[1] == L':' && is_separator(text[2]));
  return absolute && length <= LONGEST_PLAIN_PATH;
}

// The verbatim form (\\?\C:\..., \\?\UNC\server\share\...) of the full path
// at wide->text + VERBATIM_PREFIX_ROOM, `length` units, moved into place
// after its prefix; false when the full path is of neither kind, and then
// left where it is.
constexpr size_t VERBATIM_PREFIX_ROOM = 8;

bool prefix_full_path(size_t length, WideName *wide) {
  const wchar_t *full = wide->text + VERBATIM_PREFIX_ROOM;
  const wchar_t *prefix = nullptr;
  size_t skipped = 0;
  if (left_as_given(full)) return false;
  if (full[0] == L'\\' && full[1] == L'\\') {
    prefix = L"\\\\?\\UNC\\";  // for the two backslashes of \\server
    skipped = 2;
  } else if (full[0] != L'\0' && full[1] == L':' && full[2] == L'\\') {
    prefix = L"\\\\?\\";
  } else {
    return false;
  }
  size_t prefix_length = wcslen(prefix);
  wmemmove(wide->text + prefix_length, full + skipped, length - skipped + 1);
  wmemcpy(wide->text, prefix, prefix_length);
  return true;
}

// The full form of `name` as GetFullPathNameW makes it, written past room
// for the longest verbatim prefix in *wide, with room for `more` units
// after it; its length, or 0 with errno set when it cannot be made.
size_t make_full_path(const wchar_t *name, size_t more, WideName *wide) {
  constexpr DWORD room = WIDE_NAME_ROOM - VERBATIM_PREFIX_ROOM;
  DWORD length = GetFullPathNameW(name, room, wide->text + VERBATIM_PREFIX_ROOM, nullptr);
  if (length == 0) {
    set_errno_from_last_error();
    return 0;
  }
  if (length + more >= room) {
    errno = ENAMETOOLONG;
    return 0;
  }
  return length;
}

// The `given` name (`length` units) for the wide API, in *wide. Where its
// full form passes LONGEST_PLAIN_PATH it is given as a verbatim path
// (\\?\C:\..., \\?\UNC\server\share\...), which has no such limit. That full
// form is the one Windows would have made of the name itself, its . and ..
// resolved and `/` turned into `\`, so that both name the same file. Any
// other name goes as given.
bool take_long_form(const wchar_t *given, size_t length, WideName *wide) {
  if (length == 0 || left_as_given(given) || is_short_absolute(given, length)) {
    wmemcpy(wide->text, given, length + 1);
    return true;
  }
  // The full form is written past room for the longest prefix, then moved
  // to follow it.
  size_t full_length = make_full_path(given, 0, wide);
  if (full_length == 0) return false;
  if (full_length <= LONGEST_PLAIN_PATH || !prefix_full_path(full_length, wide))
    wmemcpy(wide->text, given, length + 1);
  return true;
}

// Where the last component of `given` starts: past its last separator, or
// past a drive's colon (C:data.slv).
size_t last_component_start(const wchar_t *given, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i < length; i++)
    if (is_separator(given[i]) || (i == 1 && given[i] == L':')) start = i + 1;
  return start;
}

// The `given` name (`length` units), whose last component starts at
// `start`, as a verbatim path in *wide: its directory made full as Windows
// makes it, and the component after it exactly as written.
bool take_verbatim_form(const wchar_t *given, size_t length, size_t start, WideName *wide) {
  wchar_t directory[GIVEN_NAME_ROOM];
  if (start == 0) {
    wcscpy(directory, L".");
  } else {
    wmemcpy(directory, given, start);
    directory[start] = L'\0';
  }
  size_t component = length - start;
  size_t at = make_full_path(directory, 1 + component, wide);
  if (at == 0) return false;
  wchar_t *full = wide->text + VERBATIM_PREFIX_ROOM;
  if (at > 0 && full[at - 1] != L'\\') full[at++] = L'\\';
  wmemcpy(full + at, given + start, component + 1);
  if (prefix_full_path(at + component, wide)) return true;
  // A directory of no kind a verbatim path takes: the name as given.
  wmemcpy(wide->text, given, length + 1);
  return true;
}

}  // namespace

bool widen_name(const char *name, WideName *wide) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(name);
  wchar_t given[GIVEN_NAME_ROOM];
  size_t at = 0, units = 0;
  bool after_high = false;  // the last unit written is a lone high surrogate
  while (bytes[at] != '\0') {
    uint32_t code;
    // Bytes that are not WTF-8 fail here rather than turn into U+FFFD and
    // name some other file. So does a surrogate pair written as two
    // three-byte forms: WTF-8 writes a pair as its code point, in four
    // bytes, so that one UTF-16 name has one WTF-8 form.
    if (!next_code_point(bytes, &at, &code) || (after_high && is_low_surrogate(code))) {
      errno = EILSEQ;
      return false;
    }
    // Two units at most, and the terminator, must fit.
    if (units + 3 > GIVEN_NAME_ROOM) {
      errno = ENAMETOOLONG;
      return false;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      given[units++] = static_cast<wchar_t>(0xd800 + (code >> 10));
      given[units++] = static_cast<wchar_t>(0xdc00 + (code & 0x3ff));
      after_high = false;
    } else {
      given[units++] = static_cast<wchar_t>(code);
      after_high = is_high_surrogate(code);
    }
  }
  given[units] = L'\0';
  // Win32 would read the last component as another name: trimmed, given
  // as written, since the trimmed name may be another file; a device's,
  // given as written when a file of exactly that name is there (made on
  // Linux, say), and otherwise as the device it names.
  size_t start = left_as_given(given) ? units : last_component_start(given, units);
  switch (how_win32_reads(given + start)) {
    case LastComponent::trimmed:
      return take_verbatim_form(given, units, start, wide);
    case LastComponent::device:
      if (take_verbatim_form(given, units, start, wide) && starts_with(wide->text, L"\\\\?\\") &&
          GetFileAttributesW(wide->text) != INVALID_FILE_ATTRIBUTES)
        return true;
      break;
    case LastComponent::as_written:
      break;
  }
  return take_long_form(given, units, wide);
}

LastComponent how_win32_reads(const wchar_t *component) {
  size_t length = wcslen(component);
  // The current and the parent directory are names of their own.
  if (length == 0 || wcscmp(component, L".") == 0 || wcscmp(component, L"..") == 0)
    return LastComponent::as_written;
  // The devices Windows reserves, with any extension: what comes before
  // the first dot, its trailing spaces left out, in any case.
  size_t stem = 0;
  while (component[stem] != L'\0' && component[stem] != L'.') stem++;
  while (stem > 0 && component[stem - 1] == L' ') stem--;
  auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; };
  wchar_t word[5] = {};
  for (size_t i = 0; i < stem && i < 4; i++) word[i] = upper(component[i]);
  bool device = false;
  if (stem == 3) {
    static const wchar_t *const reserved[] = {L"CON", L"PRN", L"AUX", L"NUL"};
    for (const wchar_t *name : reserved) device = device || wcscmp(word, name) == 0;
  } else if (stem == 4 && (wcsncmp(word, L"COM", 3) == 0 || wcsncmp(word, L"LPT", 3) == 0)) {
    // COM0 to COM9, and the superscript digits 1, 2 and 3, LPT alike.
    wchar_t digit = word[3];
    device = (digit >= L'0' && digit <= L'9') || digit == 0xb9 || digit == 0xb2 || digit == 0xb3;
  }
  if (device) return LastComponent::device;
  wchar_t last = component[length - 1];
  return last == L'.' || last == L' ' ? LastComponent::trimmed : LastComponent::as_written;
}

HANDLE open_name(const char *name, DWORD access, DWORD disposition, DWORD flags) {
  WideName wide;
  if (!widen_name(name, &wide)) return INVALID_HANDLE_VALUE;
  return open_wide_name(wide.text, access, disposition, flags);
}

HANDLE(WINAPI *create_file)
(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) = CreateFileW;

HANDLE open_wide_name(const wchar_t *name, DWORD access, DWORD disposition, DWORD flags) {
  HANDLE handle = create_file(name, access, SHARED_EVERY_WAY, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) set_errno_from_last_error();
  return handle;
}

char *narrow_text(const wchar_t *text) {
  // Three bytes a unit at most: a pair's four bytes stand for two units.
  size_t length = wcslen(text);
  auto *narrow = static_cast<char *>(malloc(3 * length + 1));
  if (narrow == nullptr) return nullptr;
  auto *out = reinterpret_cast<unsigned char *>(narrow);
  for (size_t i = 0; i < length; i++) {
    uint32_t code = static_cast<uint16_t>(text[i]);
    if (is_high_surrogate(code) && is_low_surrogate(static_cast<uint16_t>(text[i + 1]))) {
      code = 0x10000 + ((code - 0xd800) << 10) + (static_cast<uint16_t>(text[++i]) - 0xdc00);
    }
    // A lone surrogate is written as any other code point of its size.
    if (code < 0x80) {
      *out++ = static_cast<unsigned char>(code);
    } else if (code < 0x800) {
      *out++ = static_cast<unsigned char>(0xc0 | (code >> 6));
      *out++ = static_cast<unsigned char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      *out++ = static_cast<unsigned char>(0xe0 | (code >> 12));
      *out++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3f));
      *out++ = static_cast<unsigned char>(0x80 | (code & 0x3f));
    } else {
      *out++ = static_cast<unsigned char>(0xf0 | (code >> 18));
      *out++ = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3f));
      *out++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3f));
      *out++ = static_cast<unsigned char>(0x80 | (code & 0x3f));
    }
  }
  *out = '\0';
  return narrow;
}
