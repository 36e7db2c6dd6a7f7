// The file calls with overwrite on the tests' own FUSE file system, which
// has no exchange of names: where it renames over a name, the result takes
// the input's name by the order that wipes first; where it refuses such a
// rename, the call refuses up front (CVX_E_REFUSED) with the input untouched.
// The C program files_test.c does each, on the library as built. Then, on an
// exFAT image through its FUSE driver, a result changed before the wipe must
// leave the old file kept (rescued_test.c).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fs/mounts.hpp"
#include "support/scratch_dir.hpp"
#include "support/spawn.hpp"

namespace corvexan::fs_test {
namespace {

struct Case {
  const char* name;
  const char* refuse;
  const char* profile;  // files_test's: overwrite (placed) or refused
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

const Case kCases[] = {
    {"wipe_first", "", "overwrite"},
    {"no_replacing_rename", "replace", "refused"},
};

class FileCallsOnFuse : public ::testing::TestWithParam<Case> {};

TEST_P(FileCallsOnFuse, OverwriteAsTheFileSystemAllows) {
  if (auto why = own_fs_blocker()) GTEST_SKIP() << *why;
  const Case& c = GetParam();
  const test::ScratchDir root(scratch_prefix());
  fs::create_directory(root.path() / "backing");
  fs::create_directory(root.path() / "mnt");
  OwnFsOptions options;
  options.refuse = c.refuse;
  const auto mount = mount_own_fs(root.path() / "backing", root.path() / "mnt", options);
  ASSERT_TRUE(mount);
  const test::Finished run =
      command({CORVEXAN_FILES_TEST, CORVEXAN_CLI, mount->target().string(), c.profile});
  EXPECT_EQ(run.status, 0) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Profiles, FileCallsOnFuse, ::testing::ValuesIn(kCases));

// A FUSE driver of removable media on a loop device over an image file.
struct Medium {
  const char* name;
  const char* mkfs;                // the image's path follows
  const char* mount;               // the device and mount point follow
  std::vector<std::string> after;  // options after those, if any
};

void PrintTo(const Medium& m, std::ostream* os) {
  *os << m.name;
}

// Where overwrite replaces first: exfat-fuse keeps a held descriptor on a file
// renamed over.
const Medium kMedia[] = {
    {"exfat_fuse", "mkfs.exfat", "mount.exfat-fuse", {}},
};

class FileCallsOnMedium : public ::testing::TestWithParam<Medium> {
 protected:
  void SetUp() override {
    if (auto why = fuse_blocker()) GTEST_SKIP() << *why;
    const Medium& m = GetParam();
    for (const char* tool : {m.mkfs, m.mount}) {
      if (command({"sh", "-c", std::string("command -v ") + tool}).status != 0) {
        GTEST_SKIP() << tool << " is not installed";
      }
    }
    root_ = std::make_unique<test::ScratchDir>(scratch_prefix());
    const fs::path image = root_->path() / "image";
    { std::ofstream(image).close(); }
    fs::resize_file(image, 64u << 20);
    const test::Finished made = command({m.mkfs, image.string()});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    std::string why_not;
    loop_ = LoopDevice::attach(image, why_not);
    if (!loop_) GTEST_SKIP() << why_not;
    fs::create_directory(root_->path() / "mnt");
    std::vector<std::string> mount{m.mount, loop_->device(), (root_->path() / "mnt").string()};
    mount.insert(mount.end(), m.after.begin(), m.after.end());
    mount_ = Mount::daemon(mount, root_->path() / "mnt");
    ASSERT_TRUE(mount_);
  }

  // A fresh directory on the medium for one run of a C program.
  std::string fresh_dir(const char* name) const {
    const fs::path dir = mount_->target() / name;
    fs::create_directory(dir);
    return dir.string();
  }

  // Declared in the order they are made, so that they go in reverse.
  std::unique_ptr<test::ScratchDir> root_;
  std::unique_ptr<LoopDevice> loop_;
  std::unique_ptr<Mount> mount_;
};

// A result truncated before the wipe leaves the old file kept: CVX_E_RESCUED
// in the order that replaces first too.
TEST_P(FileCallsOnMedium, ResultChangedBeforeTheWipeIsRescued) {
  const test::Finished run = command({CORVEXAN_RESCUED_TEST, fresh_dir("rescued")});
  if (run.status == 77) GTEST_SKIP() << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Drivers, FileCallsOnMedium, ::testing::ValuesIn(kMedia),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace corvexan::fs_test
