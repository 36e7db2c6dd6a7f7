// A fatal condition ends the run at once with exit status 255. It is thrown
// rather than calling exit() so that key material on the stack is wiped while
// unwinding; the entry point catches it and returns.
#pragma once

namespace corvexan {

struct FatalExit {};

// Prints "Fatal Error writing output file!!!\n" and throws FatalExit.
[[noreturn]] void fatal_write_error();

// Prints "Fatal Error reading input file!!!\n" and throws FatalExit: a read
// that fails is never taken for the end of the input.
[[noreturn]] void fatal_read_error();

}  // namespace corvexan
