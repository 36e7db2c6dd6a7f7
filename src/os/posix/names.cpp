#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/os.hpp"
#include "os/posix/variant.hpp"

namespace corvexan::os {
namespace {

// Readable by the owner only while it is written.
constexpr mode_t kPrivateMode = 0600;

int flock_retrying(int fd, int operation) {
  int rc = 0;
  do {
    rc = flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Exclusive creation that never follows a symlink; the lock follows at once.
// A blocking lock: a probe of another run holds it only for a moment. A file
// system without locks leaves the file unlocked; the run goes on.
Created create_then_lock(const char* name, File& out) {
  File fd(open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateMode));
  if (!fd) return errno == EEXIST ? Created::name_taken : Created::failed;
  (void)flock_retrying(fd.native(), LOCK_EX);
  if (!variant::drop_inherited_access(fd.native())) {
    const int error = errno;
    (void)unlink(name);
    errno = error;
    return Created::failed;
  }
  out = std::move(fd);
  return Created::ok;
}

}  // namespace

Created create_exclusive_locked(const char* name, File& out) {
  Created result = Created::failed;
  if (variant::create_unnamed_locked(name, out, result)) return result;
  return create_then_lock(name, out);
}

LockResult lock_exclusive(const File& file) {
  if (flock_retrying(file.native(), LOCK_EX | LOCK_NB) == 0) return LockResult::taken;
  return errno == EWOULDBLOCK ? LockResult::busy : LockResult::unsupported;
}

bool locked_elsewhere(const File& file) {
  if (flock_retrying(file.native(), LOCK_SH | LOCK_NB) == 0) {
    (void)flock_retrying(file.native(), LOCK_UN);  // closing the probe's descriptor drops it too
    return false;
  }
  return errno == EWOULDBLOCK;
}

bool rename_noreplace(const char* from, const char* to) {
  const variant::Renamed renamed = variant::rename_noreplace(from, to);
  if (renamed != variant::Renamed::unsupported) return renamed == variant::Renamed::done;
  // link() refuses an existing name too, and another file system.
  if (link(from, to) != 0) return false;
  (void)unlink(from);
  return true;
}

bool delete_open_file(const char* name, File&) {
  return unlink(name) == 0;
}

}  // namespace corvexan::os
