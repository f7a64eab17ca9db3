// SPDX-License-Identifier: MIT
// Which family of processors this build is for, and so which vector paths
// it carries; each of them is still chosen at run time.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define SELVMEND_X86_PATHS 1
#endif
