# SPDX-License-Identifier: MIT
# Run by cpack on the staged files of each package before it packs them.
# An install makes the folders above its files with the umask of the one who
# runs it, so a package built under umask 077 would install folders that no
# one else can enter. Files get their modes from the install rules.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
