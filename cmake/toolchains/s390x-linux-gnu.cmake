# s390x Linux, big-endian, with Debian's g++-s390x-linux-gnu; tests run under
# qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CORVEXAN_TRIPLET s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/${CORVEXAN_TRIPLET})
