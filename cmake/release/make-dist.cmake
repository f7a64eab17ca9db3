# SPDX-License-Identifier: MIT
# Makes the source release NAME-VERSION.tar.gz in the build folder: the files
# of the last commit, under NAME-VERSION/, and the RPM's build recipe filled in for
# this version. The same commit gives the same bytes on every run and machine:
# git writes the entries in its own order, owned by root and timed at the
# commit, with the modes it keeps (0644, 0755 for a program, whatever the
# umask), and gzip leaves out a name and a time. git also writes the commit's
# time into cmake/reproducible/commit-time, so that the packages built from
# the unpacked release, without git, carry the commit's time too.
#
# usage: cmake -DSETTINGS=BUILD/release-settings.cmake -P make-dist.cmake
include(${SETTINGS})
set(top ${PROJECT_NAME}-${PROJECT_VERSION})
set(tarball ${OUT_DIR}/${top}.tar.gz)

find_program(GIT git)
find_program(GZIP gzip)
if(NOT GIT OR NOT GZIP)
  message(FATAL_ERROR "dist needs git and gzip")
endif()

# The release is of this project's own checkout, never of a repository that
# happens to hold an unpacked tree.
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
  OUTPUT_VARIABLE checkout OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE failed ERROR_QUIET)
if(NOT failed)
  file(REAL_PATH "${checkout}" checkout)
  file(REAL_PATH "${SOURCE_DIR}" real_source_dir)
endif()
if(failed OR NOT checkout STREQUAL real_source_dir)
  message(FATAL_ERROR "dist makes the release from a git checkout of ${PROJECT_NAME}, and \
${SOURCE_DIR} is none")
endif()

# A tracked file changed since the last commit would be left out of the
# release unseen. Untracked files never go in.
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
  OUTPUT_VARIABLE changed RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "git status failed in ${SOURCE_DIR}")
endif()
if(NOT changed STREQUAL "")
  message(FATAL_ERROR "the release is made of the last commit, and these files differ from it; \
commit them first:\n${changed}")
endif()

set(staged ${OUT_DIR}/dist)
file(REMOVE_RECURSE ${staged})
file(MAKE_DIRECTORY ${staged})
execute_process(
  COMMAND ${GIT} -C ${SOURCE_DIR} show HEAD:NEWS.md
  OUTPUT_FILE ${staged}/NEWS.md RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the last commit has no NEWS.md")
endif()
execute_process(
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/news-to-rpm-changelog ${staged}/NEWS.md
          "${SELVMEND_MAINTAINER}" 1
  OUTPUT_VARIABLE SELVMEND_RPM_CHANGELOG OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot make the RPM's changelog from NEWS.md")
endif()
# At the tarball's top, under the one name `rpmbuild -ta` looks for.
set(recipe ${staged}/${PROJECT_NAME}.spec)
configure_file(${CMAKE_CURRENT_LIST_DIR}/rpm-recipe.in ${recipe} @ONLY)
file(CHMOD ${recipe} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

execute_process(
  COMMAND ${GIT} -C ${SOURCE_DIR} -c tar.umask=0022 archive --format=tar --prefix=${top}/
          --add-file=${recipe} HEAD
  COMMAND ${GZIP} -9n
  OUTPUT_FILE ${tarball}.part
  RESULTS_VARIABLE results)
if(NOT results STREQUAL "0;0")
  file(REMOVE ${tarball}.part)
  message(FATAL_ERROR "cannot make ${tarball} (git archive, gzip: ${results})")
endif()
# Readable by all whatever the umask: the file is published as it is.
file(CHMOD ${tarball}.part PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(RENAME ${tarball}.part ${tarball})
file(REMOVE_RECURSE ${staged})
message(STATUS "made ${tarball}")
