/*
 * Creates, locks, renames and removes directory entries relative to open directories. Where the
 * platform variant offers a stronger primitive it is tried first, and its "unsupported" or false
 * answer leads either to a plain POSIX sequence or back to the caller. Locks are flock locks,
 * which belong to the open file and go when its last descriptor closes.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/os.hpp"
#include "os/posix/shared.hpp"
#include "os/posix/variant.hpp"

namespace corvexan::os {
namespace {

using posix::kPrivateMode;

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
Created create_then_lock(int dir, const char* name, File& out) {
  File fd(openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateMode));
  if (!fd) return errno == EEXIST ? Created::name_taken : Created::failed;
  (void)flock_retrying(fd.native(), LOCK_EX);
  if (!variant::drop_inherited_access(fd.native())) {
    // unlinkat may overwrite errno, and the caller needs the reason the access could not be
    // dropped.
    const int error = errno;
    (void)unlinkat(dir, name, 0);
    errno = error;
    return Created::failed;
  }
  // Reached only on success, so out keeps its former value on each failure above.
  out = std::move(fd);
  return Created::ok;
}

}  // namespace

Created create_exclusive_locked(const Directory& dir, const char* name, File& out) {
  if (!dir) return Created::failed;
  Created result = Created::failed;
  // True means the variant settled the matter, success or not, and result holds the outcome; false
  // means create the name first and lock it afterwards.
  if (variant::create_unnamed_locked(dir.native(), name, out, result)) return result;
  return create_then_lock(dir.native(), name, out);
}

bool create_locked_before_named(const Directory& dir, const char* name, File& out,
                                Created& result) {
  // Preset so that an empty dir, which returns true without calling the variant, reports a
  // failure. A false return means only that this way is not available.
  result = Created::failed;
  return !dir || variant::create_unnamed_locked(dir.native(), name, out, result);
}

LockResult lock_exclusive(const File& file) {
  if (flock_retrying(file.native(), LOCK_EX | LOCK_NB) == 0) return LockResult::taken;
  return errno == EWOULDBLOCK ? LockResult::busy : LockResult::unsupported;
}

// Probes with a shared lock, so only an exclusive holder is noticed. Use a descriptor that holds
// no lock itself: the probe would convert that lock and the unlock would then drop it.
bool locked_elsewhere(const File& file) {
  if (flock_retrying(file.native(), LOCK_SH | LOCK_NB) == 0) {
    (void)flock_retrying(file.native(), LOCK_UN);  // closing the probe's descriptor drops it too
    return false;
  }
  return errno == EWOULDBLOCK;
}

Renamed rename_noreplace(const Directory& from_dir, const char* from, const Directory& to_dir,
                         const char* to) {
  const Renamed renamed = variant::rename_noreplace(from_dir.native(), from, to_dir.native(), to);
  if (renamed != Renamed::unsupported) return renamed;
  // A new link refuses an existing name too, and another file system. A file
  // system without links (FAT over FUSE) leaves the caller another way.
  if (linkat(from_dir.native(), from, to_dir.native(), to, 0) != 0) {
    const bool no_links = errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS;
    return no_links ? Renamed::unsupported : Renamed::refused;
  }
  // The file now has both names. If the old one cannot be removed, the new name still stands, and
  // the caller learns that the source remains.
  if (unlinkat(from_dir.native(), from, 0) != 0) return Renamed::done_source_kept;
  return Renamed::done;
}

// Unlike rename_noreplace, never falls back to link and unlink, so the file is at no point visible
// under both names; the caller gets unsupported instead.
Renamed rename_noreplace_in_one_step(const Directory& from_dir, const char* from,
                                     const Directory& to_dir, const char* to) {
  return variant::rename_noreplace(from_dir.native(), from, to_dir.native(), to);
}

Renamed rename_replacing(const Directory& from_dir, const char* from, const File&,
                         const Directory& to_dir, const char* to) {
  if (renameat(from_dir.native(), from, to_dir.native(), to) == 0) return Renamed::done;
  return errno == ENOSYS || errno == EOPNOTSUPP ? Renamed::unsupported : Renamed::refused;
}

bool replaced_file_stays_open(const Directory& dir, std::span<char> scratch) {
  return variant::replaced_file_stays_open(dir.native(), scratch);
}

bool same_mount(const Directory& a, const Directory& b) {
  struct stat sa {};
  struct stat sb {};
  if (fstat(a.native(), &sa) != 0 || fstat(b.native(), &sb) != 0) return false;
  // A different device settles it, but equal devices do not: a bind mount shows the same device
  // under another mount id, and rename fails across the two. If either id is unknown, the device
  // comparison stands.
  if (sa.st_dev != sb.st_dev) return false;
  std::uint64_t id_a = 0;
  std::uint64_t id_b = 0;
  return !variant::mount_id(a.native(), id_a) || !variant::mount_id(b.native(), id_b) ||
         id_a == id_b;
}

// Nothing is checked here, so false is no proof that nobody has the file open.
bool held_open_elsewhere(const Directory&, const char*) {
  return false;
}

Renamed exchange(const Directory& a_dir, const char* a, const Directory& b_dir, const char* b) {
  return variant::exchange(a_dir.native(), a, b_dir.native(), b);
}

// Only the name goes; the data stays reachable through open descriptors until the last one closes.
bool delete_open_file(const Directory& dir, const char* name, File&) {
  return unlinkat(dir.native(), name, 0) == 0;
}

}  // namespace corvexan::os
