# Runs on CPack's staging tree before each package is built. A Debian
# package keeps its manuals, changelog, README and user docs gzipped (as
# dh_compress does documents of this length), without name or time so the
# package builds the same twice, and its license as the copyright file.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# One staging tree per package, where the components are packaged apart:
# the programs' holds what this script has always laid out.
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(CPACK_DEB_COMPONENT_INSTALL)
  set(root "${CPACK_TEMPORARY_DIRECTORY}/programs${CPACK_PACKAGING_INSTALL_PREFIX}")
endif()
set(doc "${root}/${CPACK_CORVEXAN_DOCDIR}")

function(gzip_in_place file)
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# The library's packages: each its copyright file and changelog, and the
# development package its manual, gzipped.
foreach(entry IN LISTS CPACK_CORVEXAN_LIBRARY_PACKAGES)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 package)
  set(tree "${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}")
  if(NOT IS_DIRECTORY "${tree}")
    continue()
  endif()
  set(package_doc "${tree}/share/doc/${package}")
  file(MAKE_DIRECTORY "${package_doc}")
  file(COPY_FILE "${CPACK_CORVEXAN_SOURCE_DIR}/LICENSE" "${package_doc}/copyright")
  file(COPY_FILE "${CPACK_CORVEXAN_CHANGELOG}" "${package_doc}/changelog")
  foreach(file "${package_doc}/copyright" "${package_doc}/changelog")
    file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()
  file(CHMOD "${package_doc}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  gzip_in_place("${package_doc}/changelog")
  foreach(page IN LISTS CPACK_CORVEXAN_LIBRARY_MAN_PAGES)
    if(EXISTS "${tree}/${page}")
      gzip_in_place("${tree}/${page}")
    endif()
  endforeach()
endforeach()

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
