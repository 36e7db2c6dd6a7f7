#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "os/posix/shared.hpp"
#include "os/posix/variant.hpp"

namespace corvexan::os::variant {

using posix::kPrivateMode;

bool create_unnamed_locked(const char* name, File& out, Created& result) {
  File fd(open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateMode));
  if (!fd) return false;
  if (lock_exclusive(fd) == LockResult::busy) return false;
  std::array<char, 32> proc_path{};
  (void)std::snprintf(proc_path.data(), proc_path.size(), "/proc/self/fd/%d", fd.native());
  if (linkat(AT_FDCWD, proc_path.data(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) != 0) {
    if (errno != EEXIST) return false;
    result = Created::name_taken;
    return true;
  }
  out = std::move(fd);
  result = Created::ok;
  return true;
}

Renamed rename_noreplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return Renamed::done;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return Renamed::refused;
  return Renamed::unsupported;
}

bool make_undumpable() {
  return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

unsigned affinity_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

}  // namespace corvexan::os::variant
