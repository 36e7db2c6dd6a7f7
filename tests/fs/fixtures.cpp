/*
 * Readies a file system for each test and offers it as a mounted directory. The medium fixture
 * goes step by step, each needing the last: tools found, image formatted, loop device attached,
 * driver mounted. The other fixture only makes directories in SetUp, and the test then picks which
 * server to mount over the backing one. Missing tools, FUSE or loop devices skip the test, while a
 * failing mkfs or mount throws.
 */
#include "fixtures.hpp"

namespace corvexan::fs_test {

void PrintTo(const Medium& m, std::ostream* os) {
  *os << m.name;
}

const std::vector<Medium>& removable_media() {
  static const std::vector<Medium> media{
      {"exfat_fuse", {"mkfs.exfat"}, {"mount.exfat-fuse"}, {}, Order::replace_first},
      {"fusefat", {"mkfs.vfat"}, {"fusefat"}, {"-o", "rw+"}, Order::safe},
  };
  return media;
}

void OnMedium::SetUp() {
  if (auto why = fuse_blocker()) GTEST_SKIP() << *why;
  const Medium& m = GetParam();
  for (const std::string& tool : {m.mkfs[0], m.mount[0]}) {
    if (command({"sh", "-c", "command -v " + tool}).status != 0) {
      GTEST_SKIP() << tool << " is not installed";
    }
  }
  root_ = std::make_unique<test::ScratchDir>(scratch_prefix());
  std::string why_not;
  loop_ = LoopDevice::over_new_image(root_->path() / "image", 64u << 20, m.mkfs, why_not);
  if (!loop_) GTEST_SKIP() << why_not;
  const fs::path mnt = root_->path() / "mnt";
  fs::create_directory(mnt);
  std::vector<std::string> mount = m.mount;
  // For fusefat the line becomes: fusefat, device, mount point, -o rw+.
  mount.insert(mount.end(), {loop_->device(), mnt.string()});
  mount.insert(mount.end(), m.after.begin(), m.after.end());
  mount_ = Mount::daemon(mount, mnt);
}

void OnOwnFs::SetUp() {
  if (auto why = fuse_blocker()) GTEST_SKIP() << *why;
  root_ = std::make_unique<test::ScratchDir>(scratch_prefix());
  backing_ = root_->path() / "backing";
  control_ = root_->path() / "control";
  for (const fs::path& d : {backing_, control_, root_->path() / "mnt"}) {
    fs::create_directory(d);
  }
}

void OnOwnFs::TearDown() {
  // TearDown also runs after a skipped SetUp, when there is no mount and control_ may be unset.
  if (mount_) let_go(control_);
}

void OnOwnFs::mount_passthrough(const OwnFsOptions& options) {
  mount_ = mount_own_fs(backing_, root_->path() / "mnt", options);
}

void OnOwnFs::mount_held(OwnFsOptions options) {
  options.control = control_;
  std::string why_not;
  mount_ = mount_held_fs(backing_, root_->path() / "mnt", options, why_not);
  if (!mount_) GTEST_SKIP() << why_not;
}

}  // namespace corvexan::fs_test
