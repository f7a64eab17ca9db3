// SPDX-License-Identifier: MIT
// The one place that asks the processor what it offers and picks, once, the
// marker search and the shifted copy that suit it. Everything else calls
// find_marker and copy_shifted_bytes and never knows which path ran.
#pragma once

#include <cstddef>

// Builds for these processors carry the vector paths, each chosen at run time.
#if defined(__x86_64__) || defined(__i386__)
#define SELVMEND_X86_PATHS 1
#endif

// avx512: AVX-512 F and BW; avx512vbmi: those and VBMI's byte permutes,
// which only the search uses.
enum class ProcessorPath { fastest, scalar, avx2, avx512, avx512vbmi };

// Forces one path, for tests, the fuzzer and benchmarks, or goes back to the
// fastest this processor offers; false when the processor lacks the path.
bool select_processor_path(ProcessorPath path);

// What one path provides; see find_marker and copy_shifted_bytes.
struct PathFunctions {
  size_t (*find_marker)(const unsigned char *data, size_t from, size_t to, unsigned *shifts);
  void (*copy_shifted)(unsigned char *out, const unsigned char *source, unsigned shift,
                       size_t count);
};

// The selected path's functions; the first call picks the fastest.
const PathFunctions &path_functions();
