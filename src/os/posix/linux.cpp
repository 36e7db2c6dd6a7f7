/*
 * Linux-only calls behind the portable file functions: creating a file that is locked before it
 * has a name, renames with kernel flags, access-list transfer and process queries. Results
 * separate "unsupported here" from a real refusal, because the callers choose a fallback by it.
 * For example, an unsupported rename_noreplace is retried as a link and an unlink.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/xattr.h>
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
  if (!fd || !drop_inherited_access(fd.native())) return false;
  // Only a busy lock gives up. On a file system without locks the file goes on unlocked, as in
  // create_then_lock.
  if (lock_exclusive(fd) == LockResult::busy) return false;
  // The prefix takes 14 characters and a descriptor at most 10 digits, so 25 bytes with the
  // terminator fit.
  std::array<char, 32> proc_path{};
  (void)std::snprintf(proc_path.data(), proc_path.size(), "/proc/self/fd/%d", fd.native());
  // AT_SYMLINK_FOLLOW makes the link point to the open file behind the /proc entry, not to the
  // entry itself. linkat never replaces an existing name.
  if (linkat(AT_FDCWD, proc_path.data(), dir, name, AT_SYMLINK_FOLLOW) != 0) {
    if (errno != EEXIST) return false;
    // This counts as an answer, hence true: creating by name would meet the same existing file.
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
  // EINVAL comes from a file system that does not know the flag, ENOSYS from a kernel without the
  // call. Others, such as EEXIST, are refusals.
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

bool drop_inherited_access(int fd) {
  return fremovexattr(fd, "system.posix_acl_access") == 0 || errno == ENODATA ||
         errno == EOPNOTSUPP;
}

unsigned affinity_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A machine with more CPUs than the fixed set can hold also fails here; core_count then turns
  // the 0 into 1.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

}  // namespace corvexan::os::variant

namespace corvexan::os {
namespace {

// Where Linux keeps a file's access ACL; absent when the permission bits say
// it all.
constexpr const char* kAccessAttribute = "system.posix_acl_access";

bool no_access_list(int error) {
  return error == ENODATA || error == EOPNOTSUPP;
}

}  // namespace

// The size is asked first; a list that grew in between is asked again.
AccessList access_list_of(const File& file) {
  AccessList list;
  // Set first, so that each return without a verdict, and running out of attempts, reports
  // unreadable.
  list.state = AccessList::State::unreadable;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t size = fgetxattr(file.native(), kAccessAttribute, nullptr, 0);
    if (size < 0 || size == 0) {
      // The size is tested before errno, which a successful call does not set.
      if (size == 0 || no_access_list(errno)) list.state = AccessList::State::none;
      return list;
    }
    list.bytes.resize(static_cast<std::size_t>(size));
    const ssize_t got =
        fgetxattr(file.native(), kAccessAttribute, list.bytes.data(), list.bytes.size());
    if (got > 0) {
      list.bytes.resize(static_cast<std::size_t>(got));
      list.state = AccessList::State::present;
      return list;
    }
    if (got == 0 || no_access_list(errno)) {
      list.state = AccessList::State::none;
      return list;
    }
    if (errno != ERANGE) return list;
  }
  return list;
}

bool give_access_list(const File& file, const AccessList& list) {
  // Flags of 0 create the attribute or replace the one already there.
  return fsetxattr(file.native(), kAccessAttribute, list.bytes.data(), list.bytes.size(), 0) == 0;
}

}  // namespace corvexan::os
