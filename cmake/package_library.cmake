# Included by install.cmake just before CPack: the packages the library
# adds, each component a Debian package of its own.
# The Debian packages, one per component: corvexan (the programs, statically
# linked with the C++ runtime for their start-up time), libcorvexan1 and
# libcorvexan-dev, each with its own copyright file and changelog.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs library development)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME corvexan)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libcorvexan${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libcorvexan-dev)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# Their summary is the project's; what follows it says which part each is.
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
    "libcorvexan reads and writes the containers of the corvexan file
encryptor (the IDEA block cipher, keyed by a pass phrase of up to eight
bytes) in buffers, in streams fed in pieces of any size, and as whole
files placed without ever showing a partial result. This package holds
the shared library, libcorvexan.so.1.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "libcorvexan reads and writes the containers of the corvexan file
encryptor (the IDEA block cipher, keyed by a pass phrase of up to eight
bytes) in buffers, in streams fed in pieces of any size, and as whole
files placed without ever showing a partial result. This package holds
the header, the static library, the pkg-config file, the CMake package
and the manual page.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libcorvexan${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
# The shlibs file (made for the package with a shared library only), and
# the ldconfig trigger that comes with it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# CPack would also write a postinst and postrm calling ldconfig, which the
# trigger makes redundant (lintian refuses them): it writes none where the
# control files name one, and adds only those that exist, so these two
# names, which do not, leave the package without maintainer scripts.
set(corvexan_no_script ${PROJECT_SOURCE_DIR}/packaging/debian/libcorvexan1/absent)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/libcorvexan1/triggers ${corvexan_no_script}/postinst
    ${corvexan_no_script}/postrm)
# The staging step gives each package its documents.
set(CPACK_CORVEXAN_LIBRARY_PACKAGES
    "library=libcorvexan${PROJECT_VERSION_MAJOR}" "development=libcorvexan-dev")
set(CPACK_CORVEXAN_LIBRARY_MAN_PAGES ${CMAKE_INSTALL_MANDIR}/man3/corvexan.3)
