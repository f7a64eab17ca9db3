// SPDX-License-Identifier: MIT
#include "processor/processor_paths.h"

#include "processor/arm64/kernels.h"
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
#ifdef SELVMEND_ARM64_PATHS
// Every AArch64 processor has Advanced SIMD: nothing to ask.
constexpr PathFunctions NEON = {find_marker_neon, copy_shifted_neon};
#endif

const PathFunctions *selected;

const PathFunctions *fastest() {
#ifdef SELVMEND_X86_PATHS
  if (has_avx512vbmi()) return &AVX512_VBMI;
  if (has_avx512()) return &AVX512;
  if (has_avx2()) return &AVX2;
#endif
#ifdef SELVMEND_ARM64_PATHS
  return &NEON;
#else
  return &SCALAR;
#endif
}

// The functions of `path`, or null when this build or processor lacks it.
const PathFunctions *offered(ProcessorPath path) {
  switch (path) {
    case ProcessorPath::fastest:
      return fastest();
    case ProcessorPath::scalar:
      return &SCALAR;
#ifdef SELVMEND_X86_PATHS
    case ProcessorPath::avx2:
      return has_avx2() ? &AVX2 : nullptr;
    case ProcessorPath::avx512:
      return has_avx512() ? &AVX512 : nullptr;
    case ProcessorPath::avx512vbmi:
      return has_avx512vbmi() ? &AVX512_VBMI : nullptr;
#endif
#ifdef SELVMEND_ARM64_PATHS
    case ProcessorPath::neon:
      return &NEON;
#endif
    default:
      // Another family's path.
      return nullptr;
  }
}

}  // namespace

bool select_processor_path(ProcessorPath path) {
  const PathFunctions *functions = offered(path);
  if (functions == nullptr) return false;
  selected = functions;
  return true;
}

const PathFunctions &path_functions() {
  if (selected == nullptr) selected = fastest();
  return *selected;
}
