# SPDX-License-Identifier: MIT
# Run by cpack on each package it has made, before it copies it out, so that
# the package is the same wherever and by whomever it is built.
#
# The .deb's entries are already sorted, owned by root and timed at
# SOURCE_DATE_EPOCH; only its members keep the modes the umask gave them.
# A tarball's entries come in the order the file system lists them, owned by
# the one who builds: each .tar.gz is written again from the same staged
# files, its entries sorted by name, owned by root, timed at SOURCE_DATE_EPOCH.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is '$ENV{SOURCE_DATE_EPOCH}', not a number of seconds")
endif()

set(debs ${CPACK_PACKAGE_FILES})
list(FILTER debs INCLUDE REGEX "\\.deb$")
foreach(package IN LISTS debs)
  execute_process(COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/deb-member-modes" "${package}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot set the modes of the members of ${package}")
  endif()
endforeach()

set(tarballs ${CPACK_PACKAGE_FILES})
list(FILTER tarballs INCLUDE REGEX "\\.tar\\.gz$")
if(NOT tarballs)
  return()
endif()
# Sorting, owners and times set from the command line are GNU tar's; with
# another tar the tarball stays as CPack wrote it.
execute_process(COMMAND tar --version OUTPUT_VARIABLE version ERROR_QUIET)
if(NOT version MATCHES "GNU tar")
  message(WARNING "GNU tar not found: the tarball keeps the order and the owners of this build")
  return()
endif()

foreach(package IN LISTS tarballs)
  get_filename_component(top "${package}" NAME)
  string(REGEX REPLACE "\\.tar\\.gz$" "" top "${top}")
  get_filename_component(parent "${package}" DIRECTORY)
  if(NOT IS_DIRECTORY "${parent}/${top}")
    message(FATAL_ERROR "no staged files for ${package} in ${parent}/${top}")
  endif()

  # The entries CPack wrote (the top folder itself is not one), each named
  # once, in byte order: tar is told not to descend.
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${parent}" "${parent}/${top}/*")
  list(SORT entries)
  list(JOIN entries "\n" listing)
  file(WRITE "${parent}/${top}.entries" "${listing}\n")

  execute_process(
    COMMAND tar --create --file=- --format=gnu --no-recursion
            --owner=root:0 --group=root:0 --mtime=@$ENV{SOURCE_DATE_EPOCH}
            --files-from=${top}.entries
    COMMAND gzip -9n
    WORKING_DIRECTORY "${parent}"
    OUTPUT_FILE "${package}"
    RESULTS_VARIABLE results)
  file(REMOVE "${parent}/${top}.entries")
  if(NOT results STREQUAL "0;0")
    message(FATAL_ERROR "cannot write ${package} again (tar, gzip: ${results})")
  endif()
endforeach()
