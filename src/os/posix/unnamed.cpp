// Private temporaries without a name, file times, whole-file-system syncs and
// reads from an inherited descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "os/os.hpp"
#include "os/posix/shared.hpp"
#include "os/posix/variant.hpp"

#if defined(CORVEXAN_LINUX_VARIANT)
#include <sys/xattr.h>
#endif

namespace corvexan::os {

#if defined(CORVEXAN_LINUX_VARIANT)
bool create_unnamed(const Directory& dir, File& out, bool inherits) {
  File fd(openat(dir.native(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, posix::kPrivateMode));
  if (!fd || (inherits && !variant::drop_inherited_access(fd.native()))) return false;
  out = std::move(fd);
  return true;
}

bool may_pass_on_access(const Directory& dir) {
  // Only the directory's owner, or a privileged process, may give it a
  // default access list.
  struct stat st {};
  if (fstat(dir.native(), &st) != 0 || st.st_uid != geteuid()) return true;
  if (fgetxattr(dir.native(), "system.posix_acl_default", nullptr, 0) >= 0) return true;
  // Told none (ENODATA), or a file system without access lists (EOPNOTSUPP);
  // any other failure (a directory opened as a path alone) tells nothing.
  return errno != ENODATA && errno != EOPNOTSUPP;
}

Renamed link_unnamed(const File& file, const Directory& dir, const char* name) {
  // The descriptor itself first (Linux 6.10 and later allow it to the
  // credentials that opened the file): no walk of /proc's path per file.
  // Where the kernel refuses it (older ones, without CAP_DAC_READ_SEARCH),
  // the link through /proc/self/fd.
  if (linkat(file.native(), "", dir.native(), name, AT_EMPTY_PATH) == 0) return Renamed::done;
  if (errno != ENOENT && errno != EPERM) return Renamed::refused;
  std::array<char, 32> proc_path{};
  (void)std::snprintf(proc_path.data(), proc_path.size(), "/proc/self/fd/%d", file.native());
  if (linkat(AT_FDCWD, proc_path.data(), dir.native(), name, AT_SYMLINK_FOLLOW) == 0) {
    return Renamed::done;
  }
  return Renamed::refused;
}

bool sync_file_system(const File& file) {
  return syncfs(file.native()) == 0;
}
#else
bool create_unnamed(const Directory&, File&, bool) {
  return false;
}

bool may_pass_on_access(const Directory&) {
  return true;
}

Renamed link_unnamed(const File&, const Directory&, const char*) {
  errno = ENOTSUP;
  return Renamed::unsupported;
}

bool sync_file_system(const File&) {
  ::sync();
  return true;
}
#endif

bool set_modified_time(const File& file, const FileVersion& version) {
  std::array<timespec, 2> times{};
  // The first entry is the access time, which stays as it is; the second is the modification time.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(version.modified_seconds);
  times[1].tv_nsec = static_cast<long>(version.modified_nanoseconds);
  return futimens(file.native(), times.data()) == 0;
}

std::int64_t read_descriptor(int fd, std::span<std::uint8_t> data) {
  for (;;) {
    const ssize_t n = read(fd, data.data(), data.size());
    // Only an interrupted read is repeated. The count may be short of the span, 0 means the end of
    // the input, and -1 leaves the reason in errno.
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace corvexan::os
