#include "driver/process_state.hpp"

namespace corvexan {

os::InterruptState g_interrupts;

namespace {

#ifdef _WIN32
// No core files on Windows: nothing to do before main.
constexpr bool g_core_dumps_off = true;
#else
bool g_core_dumps_off = false;

// The first code of the program to run: 101 is the first constructor priority
// a program may use, so every other constructor of static objects comes
// after it, and main much later. A signal that ends the process from here on
// (SIGQUIT a moment after exec, say) dumps no core of a memory that already
// holds the pass phrase in argv, and no other process of the same user reads
// that memory. The run only checks how it went.
[[gnu::constructor(101)]] void core_dumps_off_first() {
  g_core_dumps_off = os::turn_core_dumps_off();
}
#endif

}  // namespace

bool core_dumps_off_at_start() {
  return g_core_dumps_off;
}

}  // namespace corvexan
