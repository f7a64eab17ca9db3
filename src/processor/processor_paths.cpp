// SPDX-License-Identifier: MIT
#include "processor/processor_paths.h"

#include "processor/family.h"
#include "processor/portable/kernels.h"
#include "processor/x86/kernels.h"

namespace {

constexpr PathFunctions SCALAR = {find_marker_scalar, copy_shifted_scalar};
#ifdef SELVMEND_X86_PATHS
constexpr PathFunctions AVX2 = {find_marker_avx2, copy_shifted_avx2};
constexpr PathFunctions AVX512 = {find_marker_avx512, copy_shifted_avx512};
constexpr PathFunctions AVX512_VBMI = {find_marker_avx512vbmi, copy_shifted_avx512};

// The search's 512-bit path needs byte-granular masks and shuffles as well.
bool has_avx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
bool has_avx512vbmi() { return has_avx512() && __builtin_cpu_supports("avx512vbmi"); }
bool has_avx2() { return __builtin_cpu_supports("avx2"); }
#endif

const PathFunctions *selected;

const PathFunctions *fastest() {
#ifdef SELVMEND_X86_PATHS
  if (has_avx512vbmi()) return &AVX512_VBMI;
  if (has_avx512()) return &AVX512;
  if (has_avx2()) return &AVX2;
#endif
  return &SCALAR;
}

}  // namespace

bool select_processor_path(ProcessorPath path) {
  switch (path) {
    case ProcessorPath::fastest:
      selected = fastest();
      return true;
    case ProcessorPath::scalar:
      selected = &SCALAR;
      return true;
#ifdef SELVMEND_X86_PATHS
    case ProcessorPath::avx2:
      if (!has_avx2()) return false;
      selected = &AVX2;
      return true;
    case ProcessorPath::avx512:
      if (!has_avx512()) return false;
      selected = &AVX512;
      return true;
    case ProcessorPath::avx512vbmi:
      if (!has_avx512vbmi()) return false;
      selected = &AVX512_VBMI;
      return true;
#else
    case ProcessorPath::avx2:
    case ProcessorPath::avx512:
    case ProcessorPath::avx512vbmi:
      return false;
#endif
  }
  return false;
}

const PathFunctions &path_functions() {
  if (selected == nullptr) selected = fastest();
  return *selected;
}
