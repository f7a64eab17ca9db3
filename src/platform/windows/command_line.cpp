// SPDX-License-Identifier: MIT
// The command line as Windows hands it over, in UTF-16, taken word by word
// into UTF-8: the C library's own argv is in the ANSI code page, where a
// Greek or CJK name arrives as question marks.
#include <cstdlib>

#include "platform/windows/windows_system.h"

namespace {

char *no_words[] = {nullptr};

void free_words(char **words, int count) {
  for (int i = 0; i < count; i++) free(words[i]);
  free(static_cast<void *>(words));
}

}  // namespace

void take_command_line(int *argc, char ***argv) {
  const wchar_t *line = GetCommandLineW();
  // CommandLineToArgvW would make up the program's path for an empty line;
  // a process started without a single word has none.
  if (line == nullptr || *line == L'\0') {
    *argc = 0;
    *argv = no_words;
    return;
  }
  int count = 0;
  wchar_t **wide = CommandLineToArgvW(line, &count);
  // Without memory for the words, the C library's stay: right for every
  // name in the ANSI code page.
  if (wide == nullptr) return;
  auto **words = static_cast<char **>(malloc((static_cast<size_t>(count) + 1) * sizeof(char *)));
  int done = 0;
  if (words != nullptr) {
    while (done < count && (words[done] = narrow_text(wide[done])) != nullptr) done++;
  }
  LocalFree(static_cast<HLOCAL>(wide));
  if (words == nullptr || done < count) {
    if (words != nullptr) free_words(words, done);
    return;
  }
  words[count] = nullptr;
  *argc = count;
  *argv = words;
}
