# Shared part of the Debian cross toolchains: CORVEXAN_TRIPLET names the
# target (aarch64-linux-gnu, say), whose compilers and libraries Debian's
# g++-<triplet> package installs under /usr/<triplet>.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CORVEXAN_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CORVEXAN_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${CORVEXAN_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
