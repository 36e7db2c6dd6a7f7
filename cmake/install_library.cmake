# libcorvexan as another program finds it: the header, the shared and static
# libraries, the pkg-config file, the CMake package and the manual page.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(corvexan_shared PROPERTIES EXPORT_NAME corvexan)
set_target_properties(corvexan_static PROPERTIES EXPORT_NAME corvexan_static)
install(TARGETS corvexan_shared corvexan_static EXPORT corvexanTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The unversioned name is for building against the library only.
install(TARGETS corvexan_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/include/corvexan.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/corvexan.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

# What a static link needs beside the library: the C++ runtime and threads
# (and on Windows the security functions the file calls copy access lists with).
if(WIN32)
  set(corvexan_pc_libs_private "-lstdc++ -ladvapi32")
else()
  set(corvexan_pc_libs_private "-lstdc++ -lm -pthread")
endif()
# The prefix found from the file's own place, so an install under any prefix
# (a package's staging tree, a scratch one) is found where it lies.
file(RELATIVE_PATH corvexan_pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" corvexan_pc_up "${corvexan_pc_up}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/library/corvexan.pc.in
               ${PROJECT_BINARY_DIR}/library/corvexan.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/library/corvexan.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(corvexan_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/corvexan)
install(EXPORT corvexanTargets NAMESPACE corvexan:: DESTINATION ${corvexan_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/library/corvexanConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/library/corvexanConfig.cmake
                              INSTALL_DESTINATION ${corvexan_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/library/corvexanConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/library/corvexanConfig.cmake
              ${PROJECT_BINARY_DIR}/library/corvexanConfigVersion.cmake
        DESTINATION ${corvexan_cmake_dir})
