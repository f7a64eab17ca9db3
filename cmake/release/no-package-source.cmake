# SPDX-License-Identifier: MIT
# CPack's source package would sweep whatever lies in the source tree into
# a tarball, an editor's backup file as well; the release is made by the dist
# target instead, from the files of the last commit. Included after CPack:
# `package_source` then stops with that advice.
file(WRITE ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake
  "message(FATAL_ERROR \"the source release is made by the dist target: \"\n"
  "  \"cmake --build ${PROJECT_BINARY_DIR} --target dist\")\n")
