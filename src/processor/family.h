// SPDX-License-Identifier: MIT
// Which family of processors this build is for, and so which vector paths
// it carries; each of them is still chosen at run time. A build configured
// with SELVMEND_VECTOR_PATHS off carries the portable paths alone.
#pragma once

#include "build_config.h"

#if SELVMEND_VECTOR_PATHS && (defined(__x86_64__) || defined(__i386__))
#define SELVMEND_X86_PATHS 1
#endif

// Little-endian AArch64 only: the search gathers its lane masks through
// 64-bit words, whose byte order there matches the lanes' (on aarch64_be the
// portable paths serve).
#if SELVMEND_VECTOR_PATHS && defined(__aarch64__) && defined(__ARM_NEON) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define SELVMEND_ARM64_PATHS 1
#endif
