# SPDX-License-Identifier: MIT
# Cross build for arm-linux-gnueabi (ARMv5, soft float: Debian's armel), run
# under qemu-user with the target's sysroot.
set(SELVMEND_CROSS_TRIPLE arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(SELVMEND_CROSS_EMULATOR qemu-arm-static -L /usr/arm-linux-gnueabi)
set(SELVMEND_CROSS_ARGV0_OPTION -0)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
# As on armhf: the note that GCC 7.1 changed how 64-bit pairs are passed
# concerns objects built by other compilers only.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
