/*
 * Probes each device once under a shared mutex, then makes callers queue on that device's own
 * mutex where needed.
 */
#include "batch/turns.hpp"

#include <array>

namespace corvexan::batch {

std::unique_lock<std::mutex> FileSystemTurns::turn(const os::Directory& dir, std::uint64_t device) {
  FileSystem* fs = nullptr;
  {
    const std::lock_guard lock(mutex_);
    auto it = known_.find(device);
    if (it == known_.end()) {
      auto made = std::make_unique<FileSystem>();
      std::array<char, 8192> scratch{};
      made->one_at_a_time = !os::replaced_file_stays_open(dir, scratch);
      it = known_.emplace(device, std::move(made)).first;
    }
    fs = it->second.get();
  }
  if (!fs->one_at_a_time) return {};
  // Waits with mutex_ already released, so a long turn on one device does not block lookups for
  // others.
  return std::unique_lock(fs->turn);
}

}  // namespace corvexan::batch
