// corvexan that stops itself with SIGSTOP from a constructor of the next
// priority after the program's first one: the earliest moment a signal can
// meet the program's own code, before any other static initialisation and
// long before main. Test builds only.
#include <signal.h>

#include "driver/run.hpp"

namespace {

[[gnu::constructor(102)]] void stop_at_start() {
  (void)raise(SIGSTOP);
}

}  // namespace

int main(int argc, char** argv) {
  return corvexan::corvexan_main(argc, argv);
}
