# SPDX-License-Identifier: MIT
# Cross build for aarch64-linux-gnu, run under qemu-user with the target's sysroot.
set(SELVMEND_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SELVMEND_CROSS_EMULATOR qemu-aarch64-static -L /usr/aarch64-linux-gnu)
set(SELVMEND_CROSS_ARGV0_OPTION -0)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
