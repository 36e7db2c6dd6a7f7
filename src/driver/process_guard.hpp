// Makes the process safe to run before it touches any file or the pass phrase.
#pragma once

namespace corvexan {

// Opens each closed standard descriptor (0, 1, 2) on /dev/null, so that no
// file the run opens can take one of them and receive its messages; ignores
// SIGPIPE, so a reader of standard output that goes away cannot end a pass
// half-way; and turns core dumps off (RLIMIT_CORE 0, and on Linux the
// process is made non-dumpable), so key material never reaches a core file
// or another process of the same user. False when any of this fails: the run
// must then not go on.
bool guard_process();

}  // namespace corvexan
