# SPDX-License-Identifier: MIT
# Installation and packages.
#
# Only the tool itself is installed: the program, its manual page, the
# README and the licence, whose terms ask that it go with every copy. Everything goes into one install component, and the packages are
# made from that component alone, so a helper program or test binary that
# some other directory installs can never end up in a package.
include(GNUInstallDirs)

set(SELVMEND_COMPONENT selvmend)

include(${PROJECT_SOURCE_DIR}/cmake/reproducible/file-prefix-map.cmake)

# The manual page quotes the block limit the tool was built with.
configure_file(${PROJECT_SOURCE_DIR}/doc/selvmend.1.in ${PROJECT_BINARY_DIR}/doc/selvmend.1 @ONLY)

install(TARGETS selvmend
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT ${SELVMEND_COMPONENT})
install(FILES ${PROJECT_BINARY_DIR}/doc/selvmend.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT ${SELVMEND_COMPONENT})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT ${SELVMEND_COMPONENT})

# The page must render without a single warning, and the packages must hold
# the tool's files and nothing else; both are checked with the tests.
if(SELVMEND_TESTS)
  find_program(SELVMEND_GROFF groff)
  if(SELVMEND_GROFF)
    add_test(NAME man_page_renders_without_warnings
      COMMAND ${SELVMEND_GROFF} -man -ww -z ${PROJECT_BINARY_DIR}/doc/selvmend.1)
    set_tests_properties(man_page_renders_without_warnings PROPERTIES
      FAIL_REGULAR_EXPRESSION "." TIMEOUT 60)
  endif()
  find_program(SELVMEND_MANDOC mandoc)
  if(SELVMEND_MANDOC)
    add_test(NAME man_page_passes_mandoc_lint
      COMMAND ${SELVMEND_MANDOC} -Tlint ${PROJECT_BINARY_DIR}/doc/selvmend.1)
    set_tests_properties(man_page_passes_mandoc_lint PROPERTIES
      FAIL_REGULAR_EXPRESSION "." TIMEOUT 60)
  endif()
  find_program(SELVMEND_BASH bash)
  if(SELVMEND_BASH)
    add_test(NAME install_and_packages_hold_only_the_tool
      COMMAND ${SELVMEND_BASH} ${PROJECT_SOURCE_DIR}/tests/install/check-install.sh
              ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    set_tests_properties(install_and_packages_hold_only_the_tool PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 600)
  endif()
  # A tree without git packs with the time of NEWS.md's newest date.
  add_test(NAME news_date_becomes_the_right_second
    COMMAND ${CMAKE_COMMAND} -P ${PROJECT_SOURCE_DIR}/tests/install/news-date-epochs.cmake)
  set_tests_properties(news_date_becomes_the_right_second PROPERTIES TIMEOUT 60)
endif()

set(CPACK_PACKAGE_NAME selvmend)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Whoever builds the packages for a distribution names themselves here.
set(SELVMEND_MAINTAINER "selvmend developers <selvmend@example.org>" CACHE STRING
    "Maintainer of the packages: a name and an address in angle brackets")
set(CPACK_PACKAGE_VENDOR "the selvmend developers")
set(CPACK_PACKAGE_CONTACT "${SELVMEND_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "salvages the intact blocks of a damaged Selvane (.slv) compressed file")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "selvmend scans a damaged Selvane file bit by bit for its block and end markers,\n"
  "lists every block it finds and writes each one as a self-contained one-block\n"
  "stream next to the input, so that the intact blocks can be decompressed.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
if(SELVMEND_STATIC)
  # The download for any Linux system of the processor: a tarball alone,
  # named for both; a distribution's package links the system's libraries.
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" arch)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-linux-${arch})
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};${SELVMEND_COMPONENT};/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SELVMEND_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
find_program(SELVMEND_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(SELVMEND_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()

# The documents Debian expects (a gzipped manual page, the copyright file, a
# changelog from NEWS.md) are added to the DEB's staged files alone, so that
# a plain install and the tarball keep the files as they are.
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/prepare-deb.cmake.in
               ${PROJECT_BINARY_DIR}/prepare-deb.cmake @ONLY)

# Two builds of one commit give the same packages, byte for byte: every file
# in them has one time, the SOURCE_DATE_EPOCH that cpack is run with (set at
# cpack time when it is unset), every folder is 0755 and every member of the
# .deb 0644 whatever the umask, and the tarballs are written again with their
# entries sorted and owned by root.
configure_file(${PROJECT_SOURCE_DIR}/cmake/reproducible/source-date-epoch.cmake.in
               ${PROJECT_BINARY_DIR}/source-date-epoch.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/source-date-epoch.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/reproducible/folder-modes.cmake
                            ${PROJECT_BINARY_DIR}/prepare-deb.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/reproducible/normalise-packages.cmake)

include(CPack)
include(${PROJECT_SOURCE_DIR}/cmake/release/release.cmake)
