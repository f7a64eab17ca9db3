# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers
# (g++-mingw-w64-x86-64-posix), run under wine.
#
# Wine has no option that sets a program's argv[0]: it hands every program
# the Windows path of its .exe. So SELVMEND_CROSS_ARGV0_OPTION stays unset;
# the tests start the tool themselves, with CreateProcessW from inside the
# test program (which runs under wine), where the command line, argv[0]
# included, is theirs to choose.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SELVMEND_CROSS_TRIPLE x86_64-w64-mingw32)

# The posix flavour: its libstdc++ has std::thread, which GoogleTest uses.
set(CMAKE_C_COMPILER ${SELVMEND_CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SELVMEND_CROSS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SELVMEND_CROSS_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SELVMEND_CROSS_TRIPLE})
# Programs (bash, groff, cpack) come from the build machine; libraries and
# headers from the MinGW-w64 tree. Packages may also come from the build
# tree, where tools/windows-test installs the GoogleTest it built.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Debian 12 puts no wine64 on PATH: the 64-bit loader sits in wine's own
# library folder. One on PATH (another distribution's) comes first.
find_program(SELVMEND_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine
             /usr/lib/x86_64-linux-gnu/wine NO_CMAKE_FIND_ROOT_PATH)
if(SELVMEND_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SELVMEND_WINE64})
endif()
