// SPDX-License-Identifier: MIT
// Which family of processors this build is for, and so which vector paths
// it carries; each of them is still chosen at run time. A build configured
// with SELVMEND_VECTOR_PATHS off carries the portable paths alone.
#pragma once

#include "build_config.h"

#if SELVMEND_VECTOR_PATHS && (defined(__x86_64__) || defined(__i386__))
#define SELVMEND_X86_PATHS 1
#endif
