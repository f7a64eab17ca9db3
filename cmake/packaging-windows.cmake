# SPDX-License-Identifier: MIT
# Installation and the .zip of a Windows build: selvmend.exe, the README,
# the licence, the news and the manual as plain text, side by side in one
# folder, as a Windows user unpacks and reads them. Everything goes into one
# install component, and the .zip is made from that component alone.
set(SELVMEND_COMPONENT selvmend)

include(${PROJECT_SOURCE_DIR}/cmake/reproducible/file-prefix-map.cmake)

# The manual page quotes the block limit the tool was built with; Windows
# has no man, so the page goes out rendered as plain ASCII text.
configure_file(${PROJECT_SOURCE_DIR}/doc/selvmend.1.in ${PROJECT_BINARY_DIR}/doc/selvmend.1 @ONLY)
set(SELVMEND_MANUAL_TEXT ${PROJECT_BINARY_DIR}/doc/selvmend-manual.txt)
find_program(SELVMEND_GROFF groff)
find_program(SELVMEND_MANDOC mandoc)
find_program(SELVMEND_COL col)
if(SELVMEND_GROFF OR (SELVMEND_MANDOC AND SELVMEND_COL))
  add_custom_command(OUTPUT ${SELVMEND_MANUAL_TEXT}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${SELVMEND_GROFF} -DMANDOC=${SELVMEND_MANDOC}
            -DCOL=${SELVMEND_COL} -DPAGE=${PROJECT_BINARY_DIR}/doc/selvmend.1
            -DTEXT=${SELVMEND_MANUAL_TEXT} -P ${PROJECT_SOURCE_DIR}/cmake/windows/render-manual.cmake
    DEPENDS ${PROJECT_BINARY_DIR}/doc/selvmend.1 ${PROJECT_SOURCE_DIR}/cmake/windows/render-manual.cmake
    VERBATIM)
  add_custom_target(selvmend_manual_text ALL DEPENDS ${SELVMEND_MANUAL_TEXT})
  install(FILES ${SELVMEND_MANUAL_TEXT} DESTINATION . COMPONENT ${SELVMEND_COMPONENT})
else()
  message(WARNING "neither groff nor mandoc with col found: the .zip will lack the manual \
(install groff-base)")
endif()

install(TARGETS selvmend RUNTIME DESTINATION . COMPONENT ${SELVMEND_COMPONENT})
# .txt where Windows would not know what opens the file.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NEWS.md
  DESTINATION . COMPONENT ${SELVMEND_COMPONENT})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt
  COMPONENT ${SELVMEND_COMPONENT})

set(CPACK_PACKAGE_NAME selvmend)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the selvmend developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "salvages the intact blocks of a damaged Selvane (.slv) compressed file")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR ZIP)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_SYSTEM_NAME win32)
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};${SELVMEND_COMPONENT};/")
set(CPACK_STRIP_FILES ON)

# Two builds of one commit give the same .zip, byte for byte: the time of
# the sources (SOURCE_DATE_EPOCH, set as for the Linux packages when unset)
# on every entry, the entries in one order, and nothing of the one who
# builds (owner, umask, time zone): the archive is written again for that.
configure_file(${PROJECT_SOURCE_DIR}/cmake/reproducible/source-date-epoch.cmake.in
               ${PROJECT_BINARY_DIR}/source-date-epoch.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/source-date-epoch.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/windows/normalise-zip.cmake)

include(CPack)
include(${PROJECT_SOURCE_DIR}/cmake/release/no-package-source.cmake)
