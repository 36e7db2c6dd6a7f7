// The mounts the file-system tests run on, made in SetUp and undone in
// reverse, the test failed or not: a removable medium's FUSE driver on a
// loop device, and the tests' own FUSE file systems over a backing directory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "mounts.hpp"
#include "order.hpp"
#include "support/scratch_dir.hpp"

namespace corvexan::fs_test {

// A FUSE driver of removable media, mounted from a loop device over an image file.
struct Medium {
  const char* name;
  std::vector<std::string> mkfs;   // the image's path follows
  std::vector<std::string> mount;  // the device and mount point follow
  std::vector<std::string> after;  // options after those, if any
  Order order;                     // the order overwrite mode must take there
};

void PrintTo(const Medium& m, std::ostream* os);

// exFAT and FAT: exfat-fuse keeps a held descriptor on a file renamed over,
// as POSIX says; fusefat does not, and a replaced file's bytes can go with it.
const std::vector<Medium>& removable_media();

// The medium of the parameter, made on a 64 MiB image and mounted on
// mount_->target(); skipped where FUSE, its tools or a loop device are missing.
class OnMedium : public ::testing::TestWithParam<Medium> {
 protected:
  void SetUp() override;

  // Declared in the order they are made, so that they go in reverse.
  std::unique_ptr<test::ScratchDir> root_;
  std::unique_ptr<LoopDevice> loop_;
  std::unique_ptr<Mount> mount_;
};

// One of the tests' own file systems over the directory backing_, mounted on
// root_/mnt, with control_ for the held one's pauses. SetUp makes the
// directories, or skips where FUSE cannot be used.
class OnOwnFs : public ::testing::Test {
 protected:
  void SetUp() override;
  // A test that failed while the file system held an operation lets it go,
  // so that the mount can be undone at once.
  void TearDown() override;

  // passthrough.py; the caller has checked own_fs_blocker().
  void mount_passthrough(const OwnFsOptions& options);
  // corvexan_held_fs, paused through control_; skipped where it was not built.
  void mount_held(OwnFsOptions options);

  // Declared first, so that the mount goes before the directories.
  std::unique_ptr<test::ScratchDir> root_;
  std::unique_ptr<Mount> mount_;
  fs::path backing_;
  fs::path control_;
};

}  // namespace corvexan::fs_test
