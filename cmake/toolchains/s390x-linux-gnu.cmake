# SPDX-License-Identifier: MIT
# Cross build for s390x-linux-gnu, run under qemu-user with the target's sysroot.
set(SELVMEND_CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(SELVMEND_CROSS_EMULATOR qemu-s390x-static -L /usr/s390x-linux-gnu)
set(SELVMEND_CROSS_ARGV0_OPTION -0)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
