# SPDX-License-Identifier: MIT
# What the POSIX layer uses that POSIX 2008 leaves to each system, asked of
# the system at configure time rather than guessed from its name, into
# generated/platform/posix/system_features.h.
include(CheckCXXSourceCompiles)
include(CheckIncludeFileCXX)
include(CheckStructHasMember)
include(CheckSymbolExists)
include(CMakePushCheckState)
cmake_push_check_state(RESET)

# A file's last-write time to the nanosecond: POSIX 2008's st_mtim, which
# macOS spells st_mtimespec. Without either, whole seconds.
check_struct_has_member("struct stat" st_mtim sys/stat.h SELVMEND_HAVE_ST_MTIM LANGUAGE CXX)
if(NOT SELVMEND_HAVE_ST_MTIM)
  check_struct_has_member("struct stat" st_mtimespec sys/stat.h SELVMEND_HAVE_ST_MTIMESPEC
                          LANGUAGE CXX)
endif()

# The processors this process may run on (Linux, FreeBSD 13 and later), and
# those the system has online (everywhere but the oldest systems).
check_cxx_source_compiles("
#include <sched.h>
int main() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}" SELVMEND_HAVE_SCHED_GETAFFINITY)
check_symbol_exists(_SC_NPROCESSORS_ONLN unistd.h SELVMEND_HAVE_SC_NPROCESSORS_ONLN)

# The terminal's width, for the status line; none means the line is never cut.
check_symbol_exists(TIOCGWINSZ sys/ioctl.h SELVMEND_HAVE_TIOCGWINSZ)

# A block device's length (Linux's BLKGETSIZE64 ioctl); without it, a seek
# to its end.
check_symbol_exists(BLKGETSIZE64 "sys/ioctl.h;linux/fs.h" SELVMEND_HAVE_BLKGETSIZE64)

# A device number taken apart: major() and minor(), which glibc and musl
# declare in sys/sysmacros.h and the BSDs and macOS in sys/types.h.
check_include_file_cxx(sys/sysmacros.h SELVMEND_HAVE_SYS_SYSMACROS_H)

# The mount a file lies in (Linux's statx with STATX_MNT_ID), for the table
# of mounts; without it the mount is found by its device number.
check_cxx_source_compiles("
#include <fcntl.h>
#include <sys/stat.h>
int main() {
  struct statx found;
  return statx(AT_FDCWD, \".\", 0, STATX_MNT_ID, &found) == 0 ? static_cast<int>(found.stx_mnt_id) : 0;
}" SELVMEND_HAVE_STATX_MNT_ID)

cmake_pop_check_state()
configure_file(${PROJECT_SOURCE_DIR}/src/platform/posix/system_features.h.in
               ${PROJECT_BINARY_DIR}/generated/platform/posix/system_features.h @ONLY)
