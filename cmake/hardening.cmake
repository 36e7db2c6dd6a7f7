# The hardening every library, executable, test, benchmark and fuzzer is
# built with, whatever the preset or the CMAKE_CXX_FLAGS given: a canary on
# every frame with an array or address-taken local, checked copies where the
# compiler knows the destination's size, and relocations read-only once
# loaded.
add_library(corvexan_hardening INTERFACE)

# mingw-w64 takes the canary and the checked copies from a separate libssp,
# which the one-file Windows .exe goes without. WebAssembly has neither: its
# stack of locals lives in linear memory the engine bounds-checks, and
# emscripten's C library has no canary or checked copies.
if(NOT WIN32 AND NOT EMSCRIPTEN)
  target_compile_options(corvexan_hardening INTERFACE -fstack-protector-strong)
  # The checked copies need the optimiser. A sanitizer build goes without:
  # they run in the C library, out of the sanitizer's sight. Any level the
  # compiler defines by default gives way to this one.
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    target_compile_options(corvexan_hardening INTERFACE
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
endif()

# Relocations resolved at load and their table made read-only: ELF only.
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  target_link_options(corvexan_hardening INTERFACE LINKER:-z,relro,-z,now)
endif()
