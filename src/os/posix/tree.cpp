// What a program working through a tree needs beyond one file: directory
// locks and attributes, processes of other runs, phrase and list files read by
// path, symbolic links made again.
#include <fcntl.h>
#include <fnmatch.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "os/os.hpp"
#include "os/posix/shared.hpp"

namespace corvexan::os {
namespace {

int flock_retrying(int fd, int operation) {
  int got = -1;
  do {
    got = flock(fd, operation);
  } while (got != 0 && errno == EINTR);
  return got;
}

// LOCK_NB is added to each request, so this returns at once. Only EWOULDBLOCK means another
// holder; other errors are reported as locking not being available.
LockResult flock_result(int fd, int operation) {
  if (flock_retrying(fd, operation | LOCK_NB) == 0) return LockResult::taken;
  return errno == EWOULDBLOCK ? LockResult::busy : LockResult::unsupported;
}

}  // namespace

bool is_path_separator(char c) {
  return c == '/';
}

std::size_t path_root_length(std::string_view path) {
  return path.starts_with('/') ? 1 : 0;
}

bool name_taken(const Directory& dir, const char* name) {
  return name_exists(dir, name);
}

File directory_file(const Directory& dir) {
  // The duplicate shares dir's open file description, so a flock taken through one belongs to both
  // and lasts until both are closed or it is unlocked. A failed fcntl gives -1, an empty File.
  return File(fcntl(dir.native(), F_DUPFD_CLOEXEC, 0));
}

bool make_private_directory(const Directory& dir, const char* name, bool& made) {
  // made is true only if this very call created the directory; it stays false whatever
  // make_directory then returns. The mode is given at creation, so the directory is never open to
  // others, even briefly.
  made = mkdirat(dir.native(), name, 0700) == 0;
  return made || make_directory(dir, name);
}

LockResult lock_directory(const Directory& dir, bool exclusive, File& holder) {
  // An existing holder is reused, so a second call with the other mode converts its lock instead
  // of competing with it.
  if (!holder) holder = directory_file(dir);
  if (!holder) return LockResult::unsupported;  // the walk says why it cannot be reached
  return flock_result(holder.native(), exclusive ? LOCK_EX : LOCK_SH);
}

LockResult lock_shared(const File& file) {
  return flock_result(file.native(), LOCK_SH);
}

std::uint32_t process_id() {
  return static_cast<std::uint32_t>(getpid());
}

bool process_runs(std::uint32_t pid) {
  // Signal 0 checks for existence without sending anything. The pid must not be 0, which would ask
  // about the caller's own process group and come out true.
  if (kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno != ESRCH;  // EPERM: it runs, as another user
}

std::uint32_t effective_user() {
  return geteuid();
}

File open_to_read(const char* path) {
  int fd = -1;
  do {
    // Without O_NONBLOCK, opening a named pipe waits until a writer has it open. Symlinks are
    // followed, unlike in status_of_path.
    fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return File(fd);
}

bool status_of_path(const char* path, FileStatus& out) {
  struct stat st {};
  if (lstat(path, &st) != 0) return false;
  posix::fill_status(st, out);
  return true;
}

bool is_pipe(const File& file) {
  struct stat st {};
  return fstat(file.native(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// Reads from the current offset and advances it, so it also works on pipes, where read_at's pread
// fails. For a non-empty span, 0 means the end of the input.
std::int64_t read_next(const File& file, std::span<std::uint8_t> data) {
  for (;;) {
    const ssize_t n = read(file.native(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool out_of_space(unsigned long code) {
  // A used-up quota counts as a full disk.
  return code == ENOSPC || code == EDQUOT;
}

bool glob_matches(const char* pattern, const char* subject, bool slashes_apart) {
  // With slashes_apart, "*.c" matches "b.c" but not "a/b.c"; without it, both match. An fnmatch
  // error counts as no match.
  return fnmatch(pattern, subject, slashes_apart ? FNM_PATHNAME : 0) == 0;
}

LinkCopied copy_link(const Directory& dir, const Directory& dest, const char* name) {
  std::vector<char> target(256);
  for (;;) {
    const ssize_t got = readlinkat(dir.native(), name, target.data(), target.size());
    if (got < 0) return LinkCopied::unreadable;
    // readlinkat cuts a long target silently and adds no terminator, so a result that fills the
    // buffer may be incomplete. With 256 bytes, a target of 255 is accepted, while one of 256 is
    // read again into 512.
    if (static_cast<std::size_t>(got) < target.size()) {
      target.resize(static_cast<std::size_t>(got));
      break;
    }
    target.resize(target.size() * 2);
  }
  target.push_back('\0');
  if (symlinkat(target.data(), dest.native(), name) != 0) {
    return errno == EEXIST ? LinkCopied::name_taken : LinkCopied::not_made;
  }
  struct stat st {};
  // The link already exists by now, so a failed lookup only leaves it without the source's owner
  // and times. AT_SYMLINK_NOFOLLOW here and below keeps the calls on the links themselves and off
  // their targets.
  if (fstatat(dir.native(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // As for files, the owner where the run may give it (another's needs
    // root: the link is then the run's own).
    if (fchownat(dest.native(), name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno != EPERM) {
      // The new link is left in place, its times not yet set.
      return LinkCopied::owner_not_given;
    }
    const std::array<struct timespec, 2> times{st.st_atim, st.st_mtim};
    (void)utimensat(dest.native(), name, times.data(), AT_SYMLINK_NOFOLLOW);
  }
  return LinkCopied::made;
}

#if defined(__linux__)
namespace {

// The first "FLOCK" line of /proc/locks on the file held by another process
// ("1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters have "->").
std::uint32_t flock_holder_pid(std::uint64_t device, std::uint64_t inode) {
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  std::array<char, 256> line{};
  std::uint32_t pid = 0;
  while (pid == 0 && std::fgets(line.data(), line.size(), locks) != nullptr) {
    std::array<char, 16> kind{};
    int who = 0;
    unsigned major_no = 0;
    unsigned minor_no = 0;
    unsigned long long ino = 0;
    // Device numbers are hexadecimal and the inode decimal: "08:01:5678" gives 8, 1 and 5678. In a
    // waiter's line "->" lands in kind and "WRITE" meets %d, so fewer than five fields convert and
    // the line is passed over.
    if (std::sscanf(line.data(), "%*s %15s %*s %*s %d %x:%x:%llu", kind.data(), &who, &major_no,
                    &minor_no, &ino) == 5 &&
        std::string_view(kind.data()) == "FLOCK" && ino == inode &&
        makedev(major_no, minor_no) == device && who > 0 && who != getpid()) {
      pid = static_cast<std::uint32_t>(who);
    }
  }
  (void)std::fclose(locks);
  return pid;
}

}  // namespace

LockHolder lock_holder(std::uint64_t device, std::uint64_t inode) {
  LockHolder holder;
  holder.pid = flock_holder_pid(device, inode);
  // A pid of 0 means no holder was found, and the name stays empty.
  if (holder.pid == 0) return holder;
  const std::string comm_path = "/proc/" + std::to_string(holder.pid) + "/comm";
  if (std::FILE* comm = std::fopen(comm_path.c_str(), "re")) {
    std::array<char, 64> text{};
    // The holder may exit between the two reads; the pid is then returned without a name.
    if (std::fgets(text.data(), text.size(), comm) != nullptr) holder.name = text.data();
    (void)std::fclose(comm);
    while (!holder.name.empty() && holder.name.back() == '\n') holder.name.pop_back();
  }
  return holder;
}
#else
LockHolder lock_holder(std::uint64_t, std::uint64_t) {
  return {};  // only Linux tells who holds a lock
}
#endif

}  // namespace corvexan::os
