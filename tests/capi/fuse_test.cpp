// The file calls with overwrite on the tests' own FUSE file system, which
// has no exchange of names: where it renames over a name, the result takes
// the input's name by the order that wipes first; where it refuses such a
// rename, the call refuses up front (CVX_E_REFUSED) with the input untouched.
// The C program files_test.c does each, on the library as built.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace corvexan::fs_test
