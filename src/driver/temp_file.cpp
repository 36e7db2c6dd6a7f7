#include "driver/temp_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "driver/file_lock.hpp"
#include "driver/interrupts.hpp"
#include "driver/placement.hpp"

namespace corvexan {
namespace {

enum class Created { ok, name_taken, failed };

// Readable by the owner only while it is written.
constexpr mode_t kTempMode = 0600;

// An unnamed file is locked before it gets the name, so no other run can ever
// see it unlocked. Not every file system offers unnamed files.
Created create_locked_unnamed(UniqueFd& out) {
  UniqueFd fd(open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, kTempMode));
  if (!fd) return Created::failed;
  if (lock_exclusive(fd.get()) == LockResult::busy) return Created::failed;
  std::array<char, 32> proc_path{};
  (void)std::snprintf(proc_path.data(), proc_path.size(), "/proc/self/fd/%d", fd.get());
  if (linkat(AT_FDCWD, proc_path.data(), AT_FDCWD, kTempFileName, AT_SYMLINK_FOLLOW) != 0) {
    return errno == EEXIST ? Created::name_taken : Created::failed;
  }
  out = std::move(fd);
  return Created::ok;
}

// Exclusive creation that never follows a symlink; the lock follows at once.
// A blocking lock: a probe of another run holds it only for a moment.
Created create_then_lock(UniqueFd& out) {
  UniqueFd fd(open(kTempFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTempMode));
  if (!fd) return errno == EEXIST ? Created::name_taken : Created::failed;
  int rc = 0;
  do {
    rc = flock(fd.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  // A file system without locks leaves the file unlocked; the run goes on.
  out = std::move(fd);
  return Created::ok;
}

// A regular file that another run holds locked, never opened if it is
// anything else (a FIFO or device could block or react to an open).
bool live_run_holds_name(FileIdentity input) {
  const auto named = lstat_of(kTempFileName);
  if (!named || !S_ISREG(named->st_mode) || identity_of(*named) == input) return false;
  const UniqueFd fd(open(kTempFileName, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || identity_of(st) != identity_of(*named)) return false;
  return locked_elsewhere(fd.get());
}

void report_name_taken(FileIdentity input) {
  std::printf("\nError opening temporary file\n");
  if (live_run_holds_name(input)) {
    std::printf(
        "Another run is writing tempfile.$$$ in this directory; try again when it has "
        "finished.\n");
  } else {
    std::printf(
        "tempfile.$$$ is left from an earlier run and may hold its only result: rename it to "
        "keep it, or delete it, then try again.\n");
  }
}

}  // namespace

std::optional<TempFile> create_temp_file(FileIdentity input) {
  const BlockedInterrupts blocked;
  UniqueFd fd;
  Created created = create_locked_unnamed(fd);
  if (created == Created::failed) created = create_then_lock(fd);
  if (created == Created::name_taken) {
    report_name_taken(input);
    return std::nullopt;
  }
  struct stat st {};
  if (created == Created::failed || fstat(fd.get(), &st) != 0) {
    std::printf("\nError opening temporary file\n");
    if (created == Created::ok) (void)unlink(kTempFileName);
    return std::nullopt;
  }
  guard_temp_file(identity_of(st));
  return TempFile{std::move(fd), identity_of(st)};
}

}  // namespace corvexan
