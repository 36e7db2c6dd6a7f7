# The warnings every library, executable, test, benchmark and fuzzer is built
# with, whatever the preset or the CMAKE_CXX_FLAGS given. CI turns them into
# errors with CMAKE_COMPILE_WARNING_AS_ERROR=ON.
add_library(corvexan_warnings INTERFACE)
target_compile_options(corvexan_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)
