// The phrase file: a warning when others may read it, as ssh gives for a
// key; refused through a symbolic link to another user's file; read from
// /dev/fd/N, a process substitution and a FIFO.
#include <sys/stat.h>
#include <unistd.h>

#include "batch/harness.hpp"

namespace corvexan::batch_test {
namespace {

using ::testing::HasSubstr;

class PhraseFile : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    write_file(path("a.txt"), "plain");
    container_ = corvexan_result("plain", "e", "quilt");
  }
  std::string container_;
};

TEST_F(PhraseFile, WarnsWhenOthersMayReadIt) {
  if (kWindowsUnderWine) GTEST_SKIP() << "under wine: permission bits are POSIX's";
  struct Case {
    mode_t mode;
    std::string warning;  // empty: none
  };
  const std::vector<Case> cases{
      {0600, ""},
      {0400, ""},
      {0620, ""},  // group may write it, not read it
      {0640, "can be read by its group (mode 0640)"},
      {0604, "can be read by every user (mode 0604)"},
      {0644, "can be read by every user (mode 0644)"},
  };
  const std::string pf = phrase_file("quilt\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(chmod(pf.c_str(), c.mode), 0);
    const Finished r = batch({"encrypt", "-q", "--phrase-file", pf, "a.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.warning.empty() ? std::string()
                                       : "corvexan-batch: warning: the phrase file " + pf + " " +
                                             c.warning + "; keep it private with chmod go-rwx\n");
    EXPECT_EQ(read_file(path("a.txt.enc")), container_);
    std::filesystem::remove(path("a.txt.enc"));
  }
}

// Whoever owns the file a link leads to chose the phrase: refused when that
// is another user, before anything is read or written. A link to the run's
// own file is taken.
TEST_F(PhraseFile, LinkToAnotherUsersFileRefused) {
  if (kWindowsUnderWine)
    GTEST_SKIP() << "under wine: wine shows a symbolic link as the file it points to";
  if (geteuid() != 0) GTEST_SKIP() << "needs root: to give the phrase file to another user";
  const std::string theirs = phrase_file("quilt\n");
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  std::filesystem::create_symlink(theirs, path("link"));
  const Finished r = batch({"encrypt", "-q", "--phrase-file", "link", "a.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "corvexan-batch: link: is a symbolic link to a file of another user (uid 65534), who "
            "could have chosen the pass phrase: refused\nTry 'corvexan-batch --help'.\n");
  EXPECT_EQ(tree(dir_), (std::vector<std::string>{"a.txt", "link"}));
  // Named directly, the file is the user's own choice.
  const Finished direct = batch({"encrypt", "-q", "--phrase-file", theirs, "a.txt"});
  EXPECT_EQ(direct.status, 0) << direct.err;
}

TEST_F(PhraseFile, LinkToOwnFileTaken) {
  if (kWindowsUnderWine)
    GTEST_SKIP() << "under wine: wine shows a symbolic link as the file it points to";
  std::filesystem::create_symlink(phrase_file("quilt\n"), path("mine"));
  const Finished r = batch({"encrypt", "-q", "--phrase-file", "mine", "a.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(path("a.txt.enc")), container_);
}

// Descriptors and pipes: read, never written, whoever owns them.
TEST_F(PhraseFile, DescriptorsAndPipes) {
  if (kWindowsUnderWine) GTEST_SKIP() << "under wine: /dev/fd, /dev/stdin and FIFOs are POSIX's";
  struct Case {
    std::string name;
    std::string command;  // run by bash, $1 the binary
  };
  const std::string pf = phrase_file("quilt\n");
  const std::vector<Case> cases{
      {"process substitution", "\"$1\" encrypt -q --phrase-file <(printf 'quilt\\n') a.txt"},
      {"/dev/fd/N of a file", "\"$1\" encrypt -q --phrase-file /dev/fd/3 a.txt 3<'" + pf + "'"},
      {"/dev/stdin of a pipe",
       "printf 'quilt\\n' | \"$1\" encrypt -q --phrase-file /dev/stdin a.txt"},
      {"named FIFO",
       "mkfifo ../fifo && { printf 'quilt\\n' > ../fifo & } && \"$1\" encrypt -q "
       "--phrase-file ../fifo a.txt; s=$?; rm ../fifo; exit $s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Spawned run({"bash", "-c", c.command, "bash", batch_binary()}, dir_);
    const Finished r = run.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(path("a.txt.enc")), container_);
    std::filesystem::remove(path("a.txt.enc"));
  }
}

TEST_F(PhraseFile, DirectoryRefused) {
  std::filesystem::create_directory(path("d"));
  const Finished r = batch({"encrypt", "-q", "--phrase-file", "d", "a.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("corvexan-batch: d: is a directory\n"));
}

}  // namespace
}  // namespace corvexan::batch_test
