# SPDX-License-Identifier: MIT
# The program is the same whichever folders it is built in: the paths of the
# source and build trees are left out of its debug information, which its
# build id is computed over even when the packages strip it. The build tree
# comes last, so that it wins where it lies inside the source tree.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-ffile-prefix-map=/a=. SELVMEND_HAS_FILE_PREFIX_MAP)
if(SELVMEND_HAS_FILE_PREFIX_MAP)
  foreach(target selvmend selvmend_core)
    target_compile_options(${target} PRIVATE
      -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
      -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
  endforeach()
endif()
