// Mounts for the file-system tests: the tests' own pass-through FUSE file
// system, loop devices with exFAT and FAT through their FUSE drivers, tmpfs,
// overlayfs and bind mounts. Each mount is undone when its object goes, the
// test failed or not: unmounted (lazily if it is still busy), its server
// stopped, its loop device detached.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/spawn.hpp"

namespace corvexan::fs_test {

namespace fs = std::filesystem;

// Runs a helper program to its end (killed after 60 s): its output and status.
test::Finished command(const std::vector<std::string>& words, const fs::path& cwd = "/");

// The prefix of every scratch directory these tests mount in: it names the
// test process, so that what a killed one left mounted is found and undone
// by the next (see mount_blocker).
std::string scratch_prefix();

// Why nothing can be mounted here, if it cannot: not root, or no mount
// system call allowed (a container without the privilege). The first call
// also detaches the mounts and loop devices of test processes that are gone.
std::optional<std::string> mount_blocker();

// Why FUSE cannot be used here, if it cannot: no /dev/fuse, or the above.
std::optional<std::string> fuse_blocker();

// Why the tests' own path-serving file system cannot run here, if it
// cannot: the above, or no fusepy for Debian's /usr/bin/python3.
std::optional<std::string> own_fs_blocker();

// True when `dir` is a mount point in this process's view.
bool is_mount_point(const fs::path& dir);

// One mount on `target`, undone by the destructor.
class Mount {
 public:
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  ~Mount();

  const fs::path& target() const { return target_; }

  // mount(8) with these words before the target (-t tmpfs tmpfs, --bind dir, ...).
  static std::unique_ptr<Mount> with_mount(const std::vector<std::string>& words,
                                           const fs::path& target);
  // A program that mounts `target` and serves it in the foreground (until
  // it is unmounted); this object holds the server.
  static std::unique_ptr<Mount> served(const std::vector<std::string>& words,
                                       const fs::path& target);
  // A program that mounts `target` and serves it in the background.
  static std::unique_ptr<Mount> daemon(const std::vector<std::string>& words,
                                       const fs::path& target);

 private:
  explicit Mount(fs::path target) : target_(std::move(target)) {}
  fs::path target_;
  std::unique_ptr<test::Spawned> server_;
};

// A loop device over an image file, detached by the destructor.
class LoopDevice {
 public:
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  ~LoopDevice();

  // A device over `image`, or why there is none (losetup refused).
  static std::unique_ptr<LoopDevice> attach(const fs::path& image, std::string& why_not);
  // A device over a new image file of `size` bytes that `mkfs` (with the
  // image's path after its words) made a file system on, or why there is
  // none; a failing mkfs throws.
  static std::unique_ptr<LoopDevice> over_new_image(const fs::path& image, std::uintmax_t size,
                                                    std::vector<std::string> mkfs,
                                                    std::string& why_not);
  const std::string& device() const { return device_; }

 private:
  explicit LoopDevice(std::string device) : device_(std::move(device)) {}
  std::string device_;
};

// How the tests' own file systems behave (see passthrough.py, held_fs.cpp).
struct OwnFsOptions {
  std::string refuse;  // comma-separated: link, replace, xattr
  std::string modes = "kept";
  std::string subtype = "corvexantest";
  std::string pause;  // OPS:NAME:N (held_fs only)
  fs::path control;
};

// The tests' own file system over `backing`, mounted on `target`.
std::unique_ptr<Mount> mount_own_fs(const fs::path& backing, const fs::path& target,
                                    const OwnFsOptions& options);

// The file system whose nodes are the backing files themselves (see
// held_fs.cpp), over `backing`; `options.modes` must be "kept". Null, with
// the reason, where it was not built.
std::unique_ptr<Mount> mount_held_fs(const fs::path& backing, const fs::path& target,
                                     const OwnFsOptions& options, std::string& why_not);

// Waits until the file system paused on its chosen operation: false if
// `gave_up` says so first, or after 30 s.
bool wait_for_pause(const fs::path& control, const std::function<bool()>& gave_up);
// Lets the paused operation go on.
void let_go(const fs::path& control);

}  // namespace corvexan::fs_test
