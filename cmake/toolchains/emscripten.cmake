# WebAssembly with Debian's emscripten (3.1.6): the module and the unit tests,
# which run under Node. Every function is built with SIMD128, which every
# engine that runs the page has, so the cipher takes its SIMD128 kernel.
#
# Debian's emscripten runs its JavaScript tools with the system's Node and
# finds their modules (acorn) only through NODE_PATH; the compiler and linker
# launchers set it for every step, so no developer has to.
set(CORVEXAN_NODE_PATH /usr/share/nodejs)
set(ENV{NODE_PATH} ${CORVEXAN_NODE_PATH})
set(CMAKE_CXX_COMPILER_LAUNCHER env NODE_PATH=${CORVEXAN_NODE_PATH})
set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=${CORVEXAN_NODE_PATH})

# Node 20 gives emscripten 3.1.6's output a fetch() it cannot use on files.
set(CMAKE_CROSSCOMPILING_EMULATOR node --no-experimental-fetch)

include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

set(CMAKE_CXX_FLAGS_INIT "-msimd128")
