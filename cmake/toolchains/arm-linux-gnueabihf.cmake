# SPDX-License-Identifier: MIT
# Cross build for arm-linux-gnueabihf, run under qemu-user with the target's sysroot.
set(SELVMEND_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(SELVMEND_CROSS_EMULATOR qemu-arm-static -L /usr/arm-linux-gnueabihf)
set(SELVMEND_CROSS_ARGV0_OPTION -0)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
# g++ notes, on every std::vector of 64-bit pairs, that GCC 7.1 changed how
# such arguments are passed on 32-bit ARM. Everything here is built by one
# compiler, so the note only hides real warnings in the build's output.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
