#include "batch/tree_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>

namespace corvexan::batch {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

os::File open_directory(int at, const char* name) {
  int fd = -1;
  do {
    fd = openat(at, name, kDirectoryFlags | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  return os::File(fd);
}

int flock_retrying(int fd, int operation) {
  int got = -1;
  do {
    got = flock(fd, operation);
  } while (got != 0 && errno == EINTR);
  return got;
}

std::string the_other_run(std::uint64_t device, std::uint64_t inode) {
  const std::string holder = lock_holder(device, inode);
  return holder.empty() ? "another in-place run" : "another in-place run, " + holder + ",";
}

}  // namespace

std::string lock_holder(std::uint64_t device, std::uint64_t inode) {
#if defined(__linux__)
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return {};
  std::array<char, 256> line{};
  int pid = 0;
  while (pid == 0 && std::fgets(line.data(), line.size(), locks) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters have "->".
    std::array<char, 16> kind{};
    int who = 0;
    unsigned major_no = 0;
    unsigned minor_no = 0;
    unsigned long long ino = 0;
    if (std::sscanf(line.data(), "%*s %15s %*s %*s %d %x:%x:%llu", kind.data(), &who, &major_no,
                    &minor_no, &ino) == 5 &&
        std::string_view(kind.data()) == "FLOCK" && ino == inode &&
        makedev(major_no, minor_no) == device && who != getpid()) {
      pid = who;
    }
  }
  (void)std::fclose(locks);
  if (pid == 0) return {};
  std::string name;
  const std::string comm_path = "/proc/" + std::to_string(pid) + "/comm";
  if (std::FILE* comm = std::fopen(comm_path.c_str(), "re")) {
    std::array<char, 64> text{};
    if (std::fgets(text.data(), text.size(), comm) != nullptr) name = text.data();
    (void)std::fclose(comm);
    while (!name.empty() && name.back() == '\n') name.pop_back();
  }
  return "pid " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
#else
  (void)device;
  (void)inode;
  return {};
#endif
}

bool TreeLocks::lock(os::File dir, const struct stat& st, bool exclusive) {
  const auto key =
      std::make_pair(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
  auto it = held_.find(key);
  if (it != held_.end()) {
    if (!exclusive || it->second.second) return true;
    dir = std::move(it->second.first);  // a shared lock of this run's own, made exclusive
    held_.erase(it);
  }
  // A file system without these locks leaves nothing to hold, and the run
  // goes on.
  if (flock_retrying(dir.native(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 &&
      errno == EWOULDBLOCK) {
    return false;
  }
  held_.emplace(key, std::make_pair(std::move(dir), exclusive));
  return true;
}

std::optional<std::string> TreeLocks::lock_upwards(os::File dir, bool exclusive,
                                                   const std::string& path) {
  for (bool first = true; dir; first = false) {
    struct stat st {};
    if (fstat(dir.native(), &st) != 0) return std::nullopt;  // the walk says why
    os::File up = open_directory(dir.native(), "..");
    const bool whole_tree = first && exclusive;
    if (!lock(std::move(dir), st, whole_tree)) {
      return path + ": " + the_other_run(st.st_dev, st.st_ino) +
             (whole_tree ? " is working on this tree or on one inside it"
                         : " is working on a tree that holds it") +
             "; nothing was started";
    }
    struct stat above {};
    if (!up || fstat(up.native(), &above) != 0) return std::nullopt;
    if (above.st_dev == st.st_dev && above.st_ino == st.st_ino) return std::nullopt;  // the root
    dir = std::move(up);
  }
  return std::nullopt;
}

std::optional<std::string> TreeLocks::take(const Request& request) {
  for (const std::string& path : request.paths) {
    os::File dir = open_directory(AT_FDCWD, path.c_str());
    const bool tree = dir && request.recursive;
    if (!tree) {
      // A file: the directory it lies in, and those above, shared.
      const std::size_t base = os::last_component_start(path);
      const std::string parent = base == 0 ? "." : path.substr(0, base);
      dir = open_directory(AT_FDCWD, parent.c_str());
    }
    if (auto why = lock_upwards(std::move(dir), tree, path)) return why;
  }
  return std::nullopt;
}

}  // namespace corvexan::batch
