// One file at a time on a file system whose server is not known to keep a
// replaced file open (an unknown FUSE server, fusefat): there placement
// takes the wipe-first order, and such servers have lost files when many
// were written at once. Elsewhere the jobs run side by side. Shared by the
// jobs; what it learns of each file system is asked once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "os/os.hpp"

namespace corvexan::batch {

class FileSystemTurns {
 public:
  // The turn of the file system `dir` is on (`device`), held while the
  // returned lock lives; an empty lock where files go side by side.
  std::unique_lock<std::mutex> turn(const os::Directory& dir, std::uint64_t device);

 private:
  struct FileSystem {
    bool one_at_a_time = false;
    std::mutex turn;
  };
  std::mutex mutex_;
  std::map<std::uint64_t, std::unique_ptr<FileSystem>> known_;
};

}  // namespace corvexan::batch
