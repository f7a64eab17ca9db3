# SPDX-License-Identifier: MIT
# The source release: `cmake --build BUILD --target dist` makes
# BUILD/selvmend-VERSION.tar.gz from the last commit (make-dist.cmake), with
# the RPM's build recipe filled in from rpm-recipe.in. Included after CPack, whose
# own source package it replaces.

# Whoever publishes the packages names the project's home here.
set(SELVMEND_HOMEPAGE "https://example.org/selvmend" CACHE STRING
    "The project's home page, for the packages that name one")

# RPM summaries start with a capital letter; the other packages' do not.
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 0 1 first)
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 1 -1 rest)
string(TOUPPER "${first}" first)
set(SELVMEND_RPM_SUMMARY "${first}${rest}")

# What the release script needs of this configuration, read when it runs.
set(SELVMEND_RELEASE_SETTINGS ${PROJECT_BINARY_DIR}/release-settings.cmake)
file(CONFIGURE OUTPUT ${SELVMEND_RELEASE_SETTINGS} @ONLY CONTENT [==[
# Written by cmake/release/release.cmake when the build was configured.
set(PROJECT_NAME [=[@PROJECT_NAME@]=])
set(PROJECT_VERSION [=[@PROJECT_VERSION@]=])
set(SOURCE_DIR [=[@PROJECT_SOURCE_DIR@]=])
set(OUT_DIR [=[@PROJECT_BINARY_DIR@]=])
set(SELVMEND_MAINTAINER [=[@SELVMEND_MAINTAINER@]=])
set(SELVMEND_HOMEPAGE [=[@SELVMEND_HOMEPAGE@]=])
set(SELVMEND_RPM_SUMMARY [=[@SELVMEND_RPM_SUMMARY@]=])
set(CPACK_PACKAGE_DESCRIPTION [=[@CPACK_PACKAGE_DESCRIPTION@]=])
]==])

add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -DSETTINGS=${SELVMEND_RELEASE_SETTINGS}
          -P ${PROJECT_SOURCE_DIR}/cmake/release/make-dist.cmake
  COMMENT "Making the source release ${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz"
  VERBATIM)

include(${CMAKE_CURRENT_LIST_DIR}/no-package-source.cmake)
