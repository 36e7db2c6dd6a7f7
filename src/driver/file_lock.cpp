/*
 * Both queries make non-blocking flock calls, restarted when a signal cuts in, and use errno to
 * tell a held lock from other failures.
 */
#include "driver/file_lock.hpp"

#include <sys/file.h>

#include <cerrno>

namespace corvexan {

static int flock_retrying(int fd, int operation) {
  int rc = 0;
  do {
    rc = flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

LockResult lock_exclusive(int fd) {
  if (flock_retrying(fd, LOCK_EX | LOCK_NB) == 0) return LockResult::taken;
  return errno == EWOULDBLOCK ? LockResult::busy : LockResult::unsupported;
}

bool locked_elsewhere(int fd) {
  // A shared request conflicts only with an exclusive lock, so simultaneous probes do not report
  // each other.
  if (flock_retrying(fd, LOCK_SH | LOCK_NB) == 0) {
    (void)flock_retrying(fd, LOCK_UN);  // closing the probe's descriptor drops it too
    return false;
  }
  return errno == EWOULDBLOCK;
}

}  // namespace corvexan
