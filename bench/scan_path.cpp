// SPDX-License-Identifier: MIT
// Prints the name of the processor path whose marker search the tool uses
// on this machine when nothing forces one: what bench/check-scan-cost keys
// its figures by. Run it the way the count runs the tool (under valgrind,
// for instance, which offers no AVX-512), since that decides the path too.
//
//   scan_path
#include <cstdio>

#include "processor/processor_paths.h"
#include "processor_paths_here.h"

int main(int argc, char **argv) {
  if (argc != 1) {
    fprintf(stderr, "usage: %s\n", argv[0]);
    return 2;
  }
  // Taken before anything is selected: the tool's own lazy first choice.
  auto in_use = path_functions().find_marker;
  for (ProcessorPath path : {ProcessorPath::avx512vbmi, ProcessorPath::avx512, ProcessorPath::avx2,
                             ProcessorPath::neon, ProcessorPath::scalar}) {
    if (select_processor_path(path) && path_functions().find_marker == in_use) {
      printf("%s\n", path_name(path).c_str());
      return 0;
    }
  }
  fprintf(stderr, "%s: the search in use is no path's own\n", argv[0]);
  return 1;
}
