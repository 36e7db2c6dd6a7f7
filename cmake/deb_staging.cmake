# Runs on CPack's staging tree before each package is built. A Debian
# package keeps its manuals, changelog, README and user docs gzipped (as
# dh_compress does documents of this length), without name or time so the
# package builds the same twice, and its license as the copyright file.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/${CPACK_CORVEXAN_DOCDIR}")

function(gzip_in_place file)
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

foreach(page IN LISTS CPACK_CORVEXAN_MAN_PAGES)
  gzip_in_place("${root}/${page}")
endforeach()
file(COPY_FILE "${CPACK_CORVEXAN_CHANGELOG}" "${doc}/changelog")
# Its mode is the checkout's; in the package it is fixed, as the others are.
file(CHMOD "${doc}/changelog" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
gzip_in_place("${doc}/changelog")
foreach(document IN LISTS CPACK_CORVEXAN_GZIPPED_DOCS)
  gzip_in_place("${doc}/${document}")
endforeach()
file(RENAME "${doc}/LICENSE" "${doc}/copyright")
