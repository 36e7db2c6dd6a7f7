#include "batch/tree_lock.hpp"

#if defined(__linux__)
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdio>
#include <string_view>

namespace corvexan::batch {
namespace {

// The directory as it is now; false when it cannot be looked at (the walk
// says why).
bool identity_of(const os::Directory& dir, os::FileIdentity& id) {
  const os::File file = os::directory_file(dir);
  os::FileStatus st;
  if (!file || !os::status_of(file, st)) return false;
  id = st.identity;
  return true;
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

bool TreeLocks::lock(const os::Directory& dir, os::FileIdentity id, bool exclusive) {
  const auto key = std::make_pair(id.device, id.index);
  os::File holder;
  auto it = held_.find(key);
  if (it != held_.end()) {
    if (!exclusive || it->second.second) return true;
    holder = std::move(it->second.first);  // a shared lock of this run's own, made exclusive
    held_.erase(it);
  }
  // A file system without these locks leaves nothing to hold, and the run
  // goes on.
  if (os::lock_directory(dir, exclusive, holder) == os::LockResult::busy) return false;
  held_.emplace(key, std::make_pair(std::move(holder), exclusive));
  return true;
}

std::optional<std::string> TreeLocks::lock_upwards(os::Directory dir, bool exclusive,
                                                   const std::string& path) {
  for (bool first = true; dir; first = false) {
    os::FileIdentity id;
    if (!identity_of(dir, id)) return std::nullopt;
    os::Directory up = os::open_listable_directory(&dir, "..");
    const bool whole_tree = first && exclusive;
    if (!lock(dir, id, whole_tree)) {
      return path + ": " + the_other_run(id.device, id.index) +
             (whole_tree ? " is working on this tree or on one inside it"
                         : " is working on a tree that holds it") +
             "; nothing was started";
    }
    os::FileIdentity above;
    if (!up || !identity_of(up, above)) return std::nullopt;
    if (above == id) return std::nullopt;  // the root
    dir = std::move(up);
  }
  return std::nullopt;
}

std::optional<std::string> TreeLocks::take(const Request& request) {
  for (const std::string& path : request.paths) {
    os::Directory dir = os::open_listable_directory(nullptr, path.c_str());
    const bool tree = dir && request.recursive;
    if (!tree) {
      // A file: the directory it lies in, and those above, shared.
      const std::size_t base = os::last_component_start(path);
      const std::string parent = base == 0 ? "." : path.substr(0, base);
      dir = os::open_listable_directory(nullptr, parent.c_str());
    }
    if (auto why = lock_upwards(std::move(dir), tree, path)) return why;
  }
  return std::nullopt;
}

}  // namespace corvexan::batch
