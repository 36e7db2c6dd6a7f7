// The trees an in-place run works on, locked for the run's length, so that a
// second in-place run on an overlapping tree is refused before it starts
// (two runs would encrypt files twice). Each directory argument is locked
// exclusively, and every directory above it (and above each file argument)
// shared: an ancestor's exclusive lock and a descendant's shared one exclude
// each other, while runs on trees side by side go on together. The locks are
// advisory locks on the directories themselves (flock; on Windows named
// kernel objects for the directory), so they leave no file behind and go
// with the process, however it ends. Where a file system has no such locks the run
// goes on without them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "batch/request.hpp"
#include "os/os.hpp"

namespace corvexan::batch {

class TreeLocks {
 public:
  // Takes the locks of every argument of `request`. Returns the refusal,
  // naming the argument and the run that holds it, when one is taken.
  std::optional<std::string> take(const Request& request);

 private:
  // Locks the open directory `dir` (which is `id`) shared or exclusively;
  // false when another run holds a lock that excludes it.
  bool lock(const os::Directory& dir, os::FileIdentity id, bool exclusive);
  // Locks `dir` (exclusively when asked), then every directory above it
  // shared; the refusal when one is held.
  std::optional<std::string> lock_upwards(os::Directory dir, bool exclusive,
                                          const std::string& path);

  // The directories locked, by device and inode: what holds each lock, and
  // whether it is exclusive.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::pair<os::File, bool>> held_;
};

// Who holds a lock on the file (device, inode), as "pid N (name)" where the
// system says; empty where it does not.
std::string lock_holder(std::uint64_t device, std::uint64_t inode);

}  // namespace corvexan::batch
