// The file calls with overwrite on the tests' own FUSE file system, which
// has no exchange of names: where it renames over a name, the result takes
// the input's name by the order that wipes first; where it refuses such a
// rename, the call refuses up front (CVX_E_REFUSED) with the input untouched.
// The C program files_test.c does each, on the library as built. Then, on an
// exFAT image through its FUSE driver, a result changed before the wipe must
// leave the old file kept (rescued_test.c).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/fixtures.hpp"
#include "fs/mounts.hpp"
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

class FileCallsOnFuse : public OnOwnFs, public ::testing::WithParamInterface<Case> {};

TEST_P(FileCallsOnFuse, OverwriteAsTheFileSystemAllows) {
  if (auto why = own_fs_blocker()) GTEST_SKIP() << *why;
  OwnFsOptions options;
  options.refuse = GetParam().refuse;
  mount_passthrough(options);
  ASSERT_TRUE(mount_);
  const test::Finished run =
      command({CORVEXAN_FILES_TEST, CORVEXAN_CLI, mount_->target().string(), GetParam().profile});
  EXPECT_EQ(run.status, 0) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Profiles, FileCallsOnFuse, ::testing::ValuesIn(kCases));

class FileCallsOnMedium : public OnMedium {
 protected:
  // A fresh directory on the medium for one run of a C program.
  std::string fresh_dir(const char* name) const {
    const fs::path dir = mount_->target() / name;
    fs::create_directory(dir);
    return dir.string();
  }
};

// A result truncated before the wipe leaves the old file kept: CVX_E_RESCUED
// in the order that replaces first too.
TEST_P(FileCallsOnMedium, ResultChangedBeforeTheWipeIsRescued) {
  const test::Finished run = command({CORVEXAN_RESCUED_TEST, fresh_dir("rescued")});
  if (run.status == 77) GTEST_SKIP() << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
}

// Where overwrite replaces first: exfat-fuse keeps a held descriptor on a file
// renamed over.
INSTANTIATE_TEST_SUITE_P(Drivers, FileCallsOnMedium, ::testing::Values(removable_media()[0]),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace corvexan::fs_test
