include(GNUInstallDirs)

install(TARGETS corvexan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/corvexan.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The user docs the README and the manuals point to, in the same folder
# layout as in the source, so that the README's links to them hold.
set(corvexan_user_docs doc/corvexan.md doc/web-page.md)
install(FILES completion/corvexan
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# The batch program, where it is built (every build but the web page).
if(TARGET corvexan-batch)
  install(TARGETS corvexan-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES doc/corvexan-batch.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES completion/corvexan-batch
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  list(APPEND corvexan_user_docs doc/corvexan-batch.md)
endif()
install(FILES ${corvexan_user_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)

# The web page is built by the web preset (emscripten), which this build does
# not have: it is installed when given, as CI gives it.
set(CORVEXAN_WEB_PAGE "" CACHE FILEPATH
    "A built corvexan.html (build/web/corvexan.html) to install in share/corvexan; empty: none")
if(CORVEXAN_WEB_PAGE)
  if(NOT EXISTS "${CORVEXAN_WEB_PAGE}")
    message(FATAL_ERROR "CORVEXAN_WEB_PAGE: no file ${CORVEXAN_WEB_PAGE}; build it with the web preset")
  endif()
  install(FILES ${CORVEXAN_WEB_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/corvexan RENAME corvexan.html)
endif()

set(CORVEXAN_MAINTAINER "corvexan developers <corvexan@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME corvexan)
set(CPACK_PACKAGE_VENDOR "corvexan developers")
# Also the .deb's Maintainer field.
set(CPACK_PACKAGE_CONTACT "${CORVEXAN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file encryptor using the IDEA block cipher")
set(CPACK_PACKAGE_DESCRIPTION
    "corvexan encrypts one file into a container, or a container back into the
file, with the IDEA block cipher and a pass phrase of up to eight bytes
(a character outside ASCII takes two to four) given on the command line.
It can overwrite the input with the result, wiping the old data with '0'
characters first. corvexan-batch encrypts, decrypts or checks whole
folders of files in one command, on every core, with the pass phrase asked
without echo. The cipher runs many blocks at once with AVX2 or SSE2
where the processor has them.")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR TGZ DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Run on the staging tree before each package is built: the source's date for
# every archive and file, and fixed folder modes (so that a commit packs the
# same bytes twice), then the Debian layout of the manual, changelog and
# copyright file, so that a plain install keeps its uncompressed files.
set(CPACK_PRE_BUILD_SCRIPTS
    ${PROJECT_SOURCE_DIR}/cmake/source_date_epoch.cmake
    ${PROJECT_SOURCE_DIR}/cmake/package_modes.cmake
    ${PROJECT_SOURCE_DIR}/cmake/deb_staging.cmake)
set(CPACK_CORVEXAN_SOURCE_DIR ${PROJECT_SOURCE_DIR})
# And after: the .deb's outer members get the mode dpkg-deb gives them.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_ar_modes.cmake)
set(CPACK_CORVEXAN_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
set(CPACK_CORVEXAN_MAN_PAGES ${CMAKE_INSTALL_MANDIR}/man1/corvexan.1)
if(TARGET corvexan-batch)
  list(APPEND CPACK_CORVEXAN_MAN_PAGES ${CMAKE_INSTALL_MANDIR}/man1/corvexan-batch.1)
endif()
set(CPACK_CORVEXAN_DOCDIR ${CMAKE_INSTALL_DOCDIR})
# The documents the package keeps gzipped, relative to the doc folder.
set(CPACK_CORVEXAN_GZIPPED_DOCS README.md ${corvexan_user_docs})

# The library's packages beside the programs'.
include(${PROJECT_SOURCE_DIR}/cmake/package_library.cmake)
include(CPack)
