// The run's rules for interrupts (SIGINT, SIGTERM, SIGHUP and SIGQUIT; on
// Windows the console's Ctrl+C, Ctrl+Break and close events). During the pass
// an interrupt removes the run's own partial temporary file, says that the
// input was left as it was, and ends the run as the interrupt would; from the
// start of placement until it has finished, interrupts are held and take
// effect after. They work from whichever thread receives them.
#pragma once

#include "os/os.hpp"

namespace corvexan {

// Installs the rules. Until a temporary file is guarded, an interrupt acts as
// it would without them; an ignored signal stays ignored (nohup).
void install_interrupt_rules();

// Prepares what an interrupt during the pass prints, with the file argument;
// the handler then only writes it.
void prepare_interrupt_notice(const char* file);

// From now on an interrupt removes `name` (a string that outlives the run), if
// it still refers to the file `temp`, before ending the run. Called with
// interrupts blocked (os::BlockedInterrupts), so that none falls between
// creating the temporary file and guarding it.
void guard_temp_file(const char* name, os::FileIdentity temp);

// Holds interrupts while it lives; one that arrived meanwhile ends the run when
// the hold is released, after standard output is flushed. If an interrupt is
// already removing the temporary file, the constructor never returns: the run
// is ending.
class InterruptHold {
 public:
  InterruptHold();
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
};

}  // namespace corvexan
