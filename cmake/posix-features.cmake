# SPDX-License-Identifier: MIT
# What the POSIX layer uses that POSIX 2008 leaves to each system, asked of
# the system at configure time rather than guessed from its name, into
# generated/platform/posix/system_features.h.
include(CheckCXXSourceCompiles)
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

cmake_pop_check_state()
configure_file(${PROJECT_SOURCE_DIR}/src/platform/posix/system_features.h.in
               ${PROJECT_BINARY_DIR}/generated/platform/posix/system_features.h @ONLY)
