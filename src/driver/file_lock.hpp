// Exclusive advisory locks (flock) that mark the files a run is working on.
#pragma once

namespace corvexan {

enum class LockResult {
  taken,       // this run holds it now
  busy,        // another open file holds it
  unsupported  // the file system offers no such locks; the run goes on without
};

// Takes the exclusive lock without waiting.
LockResult lock_exclusive(int fd);

// True when another open file holds a lock on `fd`'s file; the probe's own
// shared lock is dropped again at once.
bool locked_elsewhere(int fd);

}  // namespace corvexan
