# libcorvexan as another program finds it: the header, the shared and static
# libraries, the pkg-config file, the CMake package and the manual page.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Debian's multiarch folder under any prefix (GNUInstallDirs gives it under
# /usr only), where the linker and pkg-config of /usr/local look too; else
# the usual one.
set(corvexan_libdir ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
  set(corvexan_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(CORVEXAN_INSTALL_LIBDIR ${corvexan_libdir} CACHE STRING "Where the library is installed, under the prefix")

set_target_properties(corvexan_shared PROPERTIES EXPORT_NAME corvexan)
set_target_properties(corvexan_static PROPERTIES EXPORT_NAME corvexan_static)
# Two components, the Debian packages libcorvexan1 (the shared library) and
# libcorvexan-dev (what building against it needs); everything else is the
# programs' component.
install(TARGETS corvexan_shared corvexan_static EXPORT corvexanTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
        LIBRARY DESTINATION ${CORVEXAN_INSTALL_LIBDIR} COMPONENT library
                NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CORVEXAN_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/corvexan.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/doc/corvexan.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
        COMPONENT development)

# What a static link needs beside the library: the C++ runtime and threads
# (and on Windows the security functions the file calls copy access lists with).
if(WIN32)
  set(corvexan_pc_libs_private "-lstdc++ -ladvapi32")
else()
  set(corvexan_pc_libs_private "-lstdc++ -lm -pthread")
endif()
# The prefix found from the file's own place, so an install under any prefix
# (a package's staging tree, a scratch one) is found where it lies.
file(RELATIVE_PATH corvexan_pc_up "/prefix/${CORVEXAN_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" corvexan_pc_up "${corvexan_pc_up}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/library/corvexan.pc.in
               ${PROJECT_BINARY_DIR}/library/corvexan.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/library/corvexan.pc
        DESTINATION ${CORVEXAN_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

set(corvexan_cmake_dir ${CORVEXAN_INSTALL_LIBDIR}/cmake/corvexan)
install(EXPORT corvexanTargets NAMESPACE corvexan:: DESTINATION ${corvexan_cmake_dir}
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/library/corvexanConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/library/corvexanConfig.cmake
                              INSTALL_DESTINATION ${corvexan_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/library/corvexanConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/library/corvexanConfig.cmake
              ${PROJECT_BINARY_DIR}/library/corvexanConfigVersion.cmake
        DESTINATION ${corvexan_cmake_dir} COMPONENT development)

# What follows without a component is the programs'.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME programs)

