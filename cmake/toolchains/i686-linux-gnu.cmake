# 32-bit x86 Linux with Debian's g++-i686-linux-gnu. Its preset links
# statically, so the tests run natively on a kernel that runs 32-bit x86
# programs, which the cross loader itself shows; elsewhere under qemu-i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CORVEXAN_TRIPLET i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
execute_process(COMMAND /usr/${CORVEXAN_TRIPLET}/lib/ld-linux.so.2 --version
                RESULT_VARIABLE corvexan_i686_native OUTPUT_QUIET ERROR_QUIET)
if(NOT corvexan_i686_native EQUAL 0)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
endif()
