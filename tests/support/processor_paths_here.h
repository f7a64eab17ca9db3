// SPDX-License-Identifier: MIT
// The processor paths this machine can run, for tests that try each one.
#pragma once

#include <string>
#include <vector>

#include "processor/processor_paths.h"

// Scalar first, forced, then every vector path the processor offers. Leaves
// the fastest path selected.
inline std::vector<ProcessorPath> processor_paths_here() {
  std::vector<ProcessorPath> paths;
  for (ProcessorPath path : {ProcessorPath::scalar, ProcessorPath::avx2, ProcessorPath::avx512,
                             ProcessorPath::avx512vbmi, ProcessorPath::neon})
    if (select_processor_path(path)) paths.push_back(path);
  select_processor_path(ProcessorPath::fastest);
  return paths;
}

inline std::string path_name(ProcessorPath path) {
  switch (path) {
    case ProcessorPath::fastest:
      return "fastest";
    case ProcessorPath::scalar:
      return "scalar";
    case ProcessorPath::avx2:
      return "avx2";
    case ProcessorPath::avx512:
      return "avx512";
    case ProcessorPath::avx512vbmi:
      return "avx512vbmi";
    case ProcessorPath::neon:
      return "neon";
  }
  return "?";
}
