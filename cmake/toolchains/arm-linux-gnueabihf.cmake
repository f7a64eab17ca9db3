# SPDX-License-Identifier: MIT
# Cross build for arm-linux-gnueabihf, run under qemu-user with the target's sysroot.
set(SELVMEND_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(SELVMEND_CROSS_EMULATOR qemu-arm-static -L /usr/arm-linux-gnueabihf)
set(SELVMEND_CROSS_ARGV0_OPTION -0)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
