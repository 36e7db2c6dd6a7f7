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

bool create_unnamed_locked(int dir, const char* name, File& out, Created& result) {
  File fd(openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateMode));
  if (!fd) return false;
  if (lock_exclusive(fd) == LockResult::busy) return false;
  std::array<char, 32> proc_path{};
  (void)std::snprintf(proc_path.data(), proc_path.size(), "/proc/self/fd/%d", fd.native());
  if (linkat(AT_FDCWD, proc_path.data(), dir, name, AT_SYMLINK_FOLLOW) != 0) {
    if (errno != EEXIST) return false;
    result = Created::name_taken;
    return true;
  }
  out = std::move(fd);
  result = Created::ok;
  return true;
}

namespace {

Renamed rename_with(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (renameat2(from_dir, from, to_dir, to, flags) == 0) return Renamed::done;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return Renamed::refused;
  return Renamed::unsupported;
}

}  // namespace

Renamed rename_noreplace(int from_dir, const char* from, int to_dir, const char* to) {
  return rename_with(from_dir, from, to_dir, to, RENAME_NOREPLACE);
}

Renamed exchange(int a_dir, const char* a, int b_dir, const char* b) {
  return rename_with(a_dir, a, b_dir, b, RENAME_EXCHANGE);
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
