# Runs on CPack's staging tree before each package is built. The folders
# the install made there have the modes the builder's umask gave them; in a
# package they are 0755, as its files have fixed modes, so that one commit
# packs the same bytes for whoever builds it.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${root}/*")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(CHMOD "${folder}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
