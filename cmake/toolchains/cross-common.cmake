# SPDX-License-Identifier: MIT
# What every cross toolchain here shares: Debian's cross compilers for
# SELVMEND_CROSS_TRIPLE, its sysroot under /usr/<triple>, and programs run
# through SELVMEND_CROSS_EMULATOR so that ctest, test discovery and the
# tests that start the tool can run them on the build machine.
#
# The including file sets SELVMEND_CROSS_TRIPLE, CMAKE_SYSTEM_PROCESSOR,
# SELVMEND_CROSS_EMULATOR (a list: the command before the program) and
# SELVMEND_CROSS_ARGV0_OPTION (the emulator's option that sets the
# program's argv[0], which the tests vary).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${SELVMEND_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SELVMEND_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${SELVMEND_CROSS_TRIPLE})
# Programs (bash, groff, cpack) come from the build machine; libraries and
# headers from the target's sysroot. Packages may also come from the build
# tree, where tools/cross-test installs the GoogleTest it built.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_CROSSCOMPILING_EMULATOR ${SELVMEND_CROSS_EMULATOR})
