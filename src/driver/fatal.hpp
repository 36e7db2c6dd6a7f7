// A fatal condition ends the run at once with exit status 255. It is thrown
// rather than calling exit() so that key material on the stack is wiped while
// unwinding; the entry point catches it, prints the message its cause names
// (the texts live with the command line) and returns.
#pragma once

#include "container/container.hpp"

namespace corvexan {

struct FatalExit {
  enum class Cause {
    reported,      // the message is printed already
    write_failed,  // "Fatal Error writing output file!!!"
    read_failed,   // "Fatal Error reading input file!!!"
  };
  Cause cause = Cause::reported;
};

// Throws FatalExit for a failed write of the output.
[[noreturn]] void fatal_write_error();

// Throws FatalExit for a failed read: a read that fails is never taken for the
// end of the input.
[[noreturn]] void fatal_read_error();

// Throws FatalExit for a pass that ended by a failure; returns after one done.
void end_run_for(PassEnd end);

}  // namespace corvexan
