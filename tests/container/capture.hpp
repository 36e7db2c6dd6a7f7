// Runs a pass and captures what it does: the bytes it leaves in its output,
// what it prints (progress dots), and whether and why it ended the run.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "container/temp_stream.hpp"
#include "driver/fatal.hpp"
#include "driver/stream.hpp"

namespace corvexan::test {

template <class Bytes>
struct Captured {
  Bytes bytes;                                          // what the output holds afterwards
  std::string printed;                                  // standard output during the pass
  bool fatal = false;                                   // the pass ended the run (FatalExit)
  FatalExit::Cause cause = FatalExit::Cause::reported;  // the message the run then prints
};

// Runs `pass(in, out)` with progress dots on or off.
template <class Bytes = std::string, class Pass>
Captured<Bytes> capture(std::FILE* in, std::FILE* out, Pass&& pass, bool dots = true) {
  Captured<Bytes> c;
  noisy = dots ? 1 : 0;
  testing::internal::CaptureStdout();
  try {
    pass(in, out);
  } catch (const FatalExit& e) {
    c.fatal = true;
    c.cause = e.cause;
  }
  std::fflush(stdout);
  c.printed = testing::internal::GetCapturedStdout();
  noisy = 1;
  c.bytes = contents<Bytes>(out);
  return c;
}

// The same into a new temporary file.
template <class Bytes = std::string, class Pass>
Captured<Bytes> capture(std::FILE* in, Pass&& pass, bool dots = true) {
  File out(temporary_file());
  return capture<Bytes>(in, out.get(), pass, dots);
}

}  // namespace corvexan::test
