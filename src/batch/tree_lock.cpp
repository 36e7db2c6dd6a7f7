#include "batch/tree_lock.hpp"

#include <string>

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
  const os::LockHolder holder = os::lock_holder(device, inode);
  if (holder.pid == 0) return {};
  return "pid " + std::to_string(holder.pid) +
         (holder.name.empty() ? "" : " (" + holder.name + ")");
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
