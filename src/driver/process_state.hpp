// corvexan's share of the process state the OS primitives work on: its
// interrupt handler's, and whether its first constructor turned core dumps
// off. Static, since a handler reaches nothing else; corvexan's own.
#pragma once

#include "os/os.hpp"

namespace corvexan {

extern os::InterruptState g_interrupts;

// What the program's first constructor got from os::turn_core_dumps_off().
bool core_dumps_off_at_start();

}  // namespace corvexan
