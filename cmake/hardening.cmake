# SPDX-License-Identifier: MIT
# The flags a distribution builds with, and the same protections for a build
# made without them.
#
# CMake takes CXXFLAGS and LDFLAGS from the environment when a build folder
# is first configured, but not CPPFLAGS, where Debian and Fedora put
# _FORTIFY_SOURCE: it is read here the same way, once, into the cache.
set(SELVMEND_CPPFLAGS "$ENV{CPPFLAGS}" CACHE STRING
    "Preprocessor flags for every source (the environment's CPPFLAGS when first configured)")
separate_arguments(selvmend_cppflags UNIX_COMMAND "${SELVMEND_CPPFLAGS}")
add_compile_options(${selvmend_cppflags})

# The checked forms of the C library's string and read functions, where the
# compiler optimises (they need it) and the packager has not chosen a level.
# A sanitized build finds the same faults itself, and better; MinGW's checked
# forms would need a library of their own (libssp).
string(TOUPPER "${CMAKE_BUILD_TYPE}" selvmend_build_type)
set(selvmend_given_flags "${SELVMEND_CPPFLAGS} ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${selvmend_build_type}}")
if(NOT WIN32 AND NOT selvmend_given_flags MATCHES "_FORTIFY_SOURCE" AND
   selvmend_given_flags MATCHES "(^| )-O[1-3s]?( |$)" AND
   NOT SELVMEND_SANITIZE AND NOT SELVMEND_SANITIZE_THREADS AND NOT SELVMEND_FUZZ)
  add_compile_definitions(_FORTIFY_SOURCE=2)
endif()

# Relocations read-only and bound at start, on the ELF systems whose linker
# takes it; the program loads no library later, so it costs nothing.
if(NOT WIN32 AND NOT APPLE)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "LINKER:-z,relro,-z,now" SELVMEND_LINKER_BINDS_NOW)
  if(SELVMEND_LINKER_BINDS_NOW)
    add_link_options("LINKER:-z,relro,-z,now")
  endif()
endif()
