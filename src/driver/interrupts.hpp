// SIGINT, SIGTERM, SIGHUP and SIGQUIT: during the pass they remove the run's
// own partial tempfile.$$$ and end the run by the same signal; from the start
// of placement until it has finished they are held and take effect after.
// The handler works from whichever thread receives the signal.
#pragma once

#include <signal.h>

#include "driver/identity.hpp"

namespace corvexan {

// Installs the handler for each of the four signals that is not ignored (a
// run under nohup keeps ignoring SIGHUP). Until a temporary file is guarded,
// a signal acts as it would without the handler.
void install_interrupt_handlers();

// From now on an interrupt removes tempfile.$$$, if the name still refers to
// the file `temp`, before ending the run.
void guard_temp_file(FileIdentity temp);

// Blocks the four signals in the calling thread while it lives, so that no
// interrupt falls between creating the temporary file and guarding it.
class BlockedInterrupts {
 public:
  BlockedInterrupts();
  ~BlockedInterrupts();
  BlockedInterrupts(const BlockedInterrupts&) = delete;
  BlockedInterrupts& operator=(const BlockedInterrupts&) = delete;

 private:
  sigset_t previous_{};
};

// Holds interrupts while it lives; one that arrived meanwhile ends the run
// by its signal when the hold is released, after standard output is flushed.
// If an interrupt is already removing the temporary file, the constructor
// never returns: the run is ending.
class InterruptHold {
 public:
  InterruptHold();
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
};

}  // namespace corvexan
