// corvexan-batch's share of the process state the OS primitives work on: its
// interrupt handler's, the terminal's while the pass phrase is asked for, and
// whether its first constructor turned core dumps off. Static, since a
// handler reaches nothing else; corvexan-batch's own.
#pragma once

#include "os/os.hpp"

namespace corvexan::batch {

extern os::InterruptState g_interrupts;
extern os::TerminalState g_terminal;

// What the program's first constructor got from os::turn_core_dumps_off().
bool core_dumps_off_at_start();

}  // namespace corvexan::batch
