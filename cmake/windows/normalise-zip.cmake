# SPDX-License-Identifier: MIT
# Run by cpack on each .zip it has made, before it copies it out, so that
# the archive is the same wherever, whenever and by whomever it is built.
# CPack lists the entries in the order the file system gives them, with the
# modes the umask gave them, the builder's user and group ids, and DOS times
# in the local time zone: each .zip is written again from the same staged
# files by normalise-zip.py, timed at SOURCE_DATE_EPOCH.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is '$ENV{SOURCE_DATE_EPOCH}', not a number of seconds")
endif()
find_program(python NAMES python3 python)
if(NOT python)
  message(WARNING "python3 not found: the .zip keeps the order, modes and owner of this build")
  return()
endif()

set(zips ${CPACK_PACKAGE_FILES})
list(FILTER zips INCLUDE REGEX "\\.zip$")
foreach(package IN LISTS zips)
  get_filename_component(top "${package}" NAME)
  string(REGEX REPLACE "\\.zip$" "" top "${top}")
  get_filename_component(parent "${package}" DIRECTORY)
  if(NOT IS_DIRECTORY "${parent}/${top}")
    message(FATAL_ERROR "no staged files for ${package} in ${parent}/${top}")
  endif()
  execute_process(
    COMMAND "${python}" "${CMAKE_CURRENT_LIST_DIR}/normalise-zip.py" "${package}" "${parent}"
            "${top}" "$ENV{SOURCE_DATE_EPOCH}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot write ${package} again")
  endif()
endforeach()
