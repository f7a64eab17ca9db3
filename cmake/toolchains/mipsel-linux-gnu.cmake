# SPDX-License-Identifier: MIT
# Cross build for mipsel-linux-gnu (32-bit MIPS, little-endian), run under
# qemu-user with the target's sysroot.
set(SELVMEND_CROSS_TRIPLE mipsel-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(SELVMEND_CROSS_EMULATOR qemu-mipsel-static -L /usr/mipsel-linux-gnu)
set(SELVMEND_CROSS_ARGV0_OPTION -0)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
