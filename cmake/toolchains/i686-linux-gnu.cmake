# SPDX-License-Identifier: MIT
# Cross build for i686-linux-gnu. An x86-64 kernel runs it without an
# emulator; the cross sysroot's own loader runs it, so that the build
# machine needs no i386 C library of its own. (Under qemu-i386 the tests
# that fork hang.)
set(SELVMEND_CROSS_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SELVMEND_CROSS_EMULATOR
    /usr/i686-linux-gnu/lib/ld-linux.so.2 --library-path /usr/i686-linux-gnu/lib)
set(SELVMEND_CROSS_ARGV0_OPTION --argv0)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
