// SPDX-License-Identifier: MIT
// The one place that asks the processor what it offers and picks, once, the
// marker search and the shifted copy that suit it. Everything else calls
// find_marker and copy_shifted_bytes and never knows which path ran; the
// paths themselves (one folder a family of processors: portable/, x86/,
// arm64/) know nothing of the choice.
#pragma once

#include <cstddef>

// avx512: AVX-512 F and BW; avx512vbmi: those and VBMI's byte permutes,
// which only the search uses; neon: AArch64's Advanced SIMD.
enum class ProcessorPath { fastest, scalar, avx2, avx512, avx512vbmi, neon };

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

// The first k in [from, to) at which some marker starts in byte k, that is s
// bits into byte k for some s from 0 to 7; sets bit s of *shifts for each
// such s. Returns `to`, *shifts untouched, when there is none. Reads
// data[from .. to + 7].
inline size_t find_marker(const unsigned char *data, size_t from, size_t to, unsigned *shifts) {
  return path_functions().find_marker(data, from, to, shifts);
}

// out[i] = the 8 bits that start `shift` bits (0 to 7) into source[i], for i
// in [0, count). Reads source[0 .. count], one byte past the last it copies,
// and writes nothing past out[count - 1].
inline void copy_shifted_bytes(unsigned char *out, const unsigned char *source, unsigned shift,
                               size_t count) {
  path_functions().copy_shifted(out, source, shift, count);
}
