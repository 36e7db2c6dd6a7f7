# x86-64 Windows with Debian's g++-mingw-w64-x86-64-posix (the POSIX thread
# model, for std::thread). Its preset links statically, so corvexan.exe is one
# file; tests run under wine64, in a Wine prefix of the build's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CORVEXAN_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CORVEXAN_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVEXAN_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${CORVEXAN_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CORVEXAN_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian puts wine64 outside PATH; a wrapper gives it a quiet prefix of its own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine64-run)
