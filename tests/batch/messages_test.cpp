// Refusals that say what to do: in place without the permissions it needs,
// and files given to decrypt that are no containers.
#include <sys/stat.h>
#include <unistd.h>

#include "batch/harness.hpp"

namespace corvexan::batch_test {
namespace {

using Names = std::vector<std::string>;

class Messages : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    pf_ = phrase_file("quilt\n");
  }
  // As an ordinary user: root may write anything, so a root run drops to
  // nobody, from a copy of the program that nobody can reach.
  Finished as_user(const std::vector<std::string>& args) const {
    return geteuid() == 0 ? batch_as_nobody(args) : batch(args);
  }
  std::string pf_;
};

constexpr char kInPlaceNeeds[] =
    "in place needs write permission on the file and its directory; -o DIR writes the results "
    "elsewhere instead\n";

TEST_F(Messages, InPlaceWithoutWritePermission) {
  if (kWindowsUnderWine)
    GTEST_SKIP() << "under wine: permission bits, and the messages of their refusals, are POSIX's";
  write_file(path("ro/file.txt"), "read only");
  write_file(path("locked/file.txt"), "in a read-only folder");
  ASSERT_EQ(chmod(path("ro/file.txt").c_str(), 0444), 0);
  ASSERT_EQ(chmod(path("ro").c_str(), 0777), 0);
  ASSERT_EQ(chmod(path("locked/file.txt").c_str(), 0666), 0);
  ASSERT_EQ(chmod(path("locked").c_str(), 0555), 0);
  ASSERT_EQ(chmod(pf_.c_str(), 0644), 0);  // for nobody to read; its warning is not checked here
  const Finished r = as_user(
      {"encrypt", "--in-place", "-j", "1", "--phrase-file", pf_, "ro/file.txt", "locked/file.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, ::testing::HasSubstr(
                         std::string("corvexan-batch: ro/file.txt: cannot be opened for writing: "
                                     "Permission denied; ") +
                         kInPlaceNeeds +
                         "corvexan-batch: locked/file.txt: it cannot be removed by this run, so "
                         "--in-place would leave it wiped; " +
                         kInPlaceNeeds));
  EXPECT_EQ(read_file(path("ro/file.txt")), "read only");
  EXPECT_EQ(read_file(path("locked/file.txt")), "in a read-only folder");
  ASSERT_EQ(chmod(path("locked").c_str(), 0755), 0);
}

// In a mixed tree a plain file is "not a container"; a container that lost
// its end is told apart from it.
TEST_F(Messages, DecryptTellsPlainFilesFromCutContainers) {
  const std::string container = corvexan_result(std::string(100, 'c'), "e", "quilt");
  write_file(path("m/1 notes.txt"), "Dear diary, today nothing happened.\n");
  write_file(path("m/2 tiny"), "ab");
  write_file(path("m/3 cut.enc"), container.substr(0, container.size() - 1));
  write_file(path("m/4 whole.enc"), container);
  const Finished r = batch({"decrypt", "-j", "1", "--phrase-file", pf_, "-r", "-o", "o", "m"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "corvexan-batch: m/1 notes.txt: not a container (read as one, its first 4 bytes would "
            "announce 1918985548 bytes, and it holds 36)\n"
            "corvexan-batch: m/2 tiny: not a container\n"
            "corvexan-batch: m/3 cut.enc: not a whole container (cut: 1 byte missing); corvexan d "
            "decrypts what it can of it\n"
            "corvexan-batch: 1 done, 0 skipped, 3 failed\n");
  EXPECT_EQ(tree(path("o")), (Names{"4 whole"}));
}

}  // namespace
}  // namespace corvexan::batch_test
