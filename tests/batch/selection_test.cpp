// What users of tar, rsync and age reach for: --dry-run, -v, --exclude,
// --files-from (with -0) and --fail-fast.
#include <sys/stat.h>
#include <unistd.h>

#include "batch/harness.hpp"

namespace corvexan::batch_test {
namespace {

using ::testing::HasSubstr;
using Names = std::vector<std::string>;

class Selection : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    pf_ = phrase_file("quilt\n");
  }
  std::vector<std::string> with_phrase(std::vector<std::string> args) const {
    args.insert(args.begin() + 1, {"--phrase-file", pf_});
    return args;
  }
  std::string pf_;
};

// Nothing is written, not even the -o folder; the list says what would
// happen, refusals are reported as they would be, and so is a wrong phrase.
TEST_F(Selection, DryRunWritesNothing) {
  write_file(path("t/a.txt"), "a");
  write_file(path("t/sub/b.txt"), "b");
  write_file(path("t/sub/b.txt.enc"), "in the way");
  const Names before = tree(dir_);
  const Finished r = batch(with_phrase({"encrypt", "--dry-run", "-r", "-o", "new/out", "t"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "t/a.txt: would be encrypted to new/out/a.txt.enc\n"
            "t/sub/b.txt: would be encrypted to new/out/sub/b.txt.enc\n"
            "t/sub/b.txt.enc: would be encrypted to new/out/sub/b.txt.enc.enc\n");
  EXPECT_EQ(r.err,
            "corvexan-batch: dry run, nothing written: 3 would be done, 0 skipped, 0 failed\n");
  EXPECT_EQ(tree(dir_), before);
  // Beside the inputs: an existing result is refused as the run would refuse it.
  const Finished beside = batch(with_phrase({"encrypt", "-n", "t/sub/b.txt", "t/a.txt"}));
  EXPECT_EQ(beside.status, 1);
  EXPECT_EQ(beside.out, "t/a.txt: would be encrypted to t/a.txt.enc\n");
  EXPECT_EQ(beside.err,
            "corvexan-batch: t/sub/b.txt: t/sub/b.txt.enc exists already and is never replaced\n"
            "corvexan-batch: dry run, nothing written: 1 would be done, 0 skipped, 1 failed\n");
  EXPECT_EQ(tree(dir_), before);
}

TEST_F(Selection, DryRunDecryptChecksThePhrase) {
  write_file(path("c/right.enc"), corvexan_result("r", "e", "quilt"));
  write_file(path("c/wrong.enc"), corvexan_result("w", "e", "other"));
  const Names before = tree(dir_);
  const Finished r =
      batch(with_phrase({"decrypt", "--dry-run", "--in-place", "--json", "-r", "c"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "{\"path\":\"c/right.enc\",\"result\":\"planned\",\"output\":\"c/right.enc\","
            "\"size\":12,\"verdict\":\"whole\",\"error\":null}\n"
            "{\"path\":\"c/wrong.enc\",\"result\":\"failed\",\"output\":null,\"size\":null,"
            "\"verdict\":null,\"error\":\"the pass phrase is probably wrong for it: its last "
            "block did not decrypt to its zero fill, which the right phrase always gives and a "
            "wrong one 1 time in 2^56, so nothing was written\"}\n");
  EXPECT_EQ(tree(dir_), before);
}

// -v: a line per file done, on standard output.
TEST_F(Selection, VerboseListsFilesDone) {
  write_file(path("t/a.txt"), "a");
  write_file(path("t/b.txt"), "b");
  const Finished e = batch(with_phrase({"encrypt", "-v", "-r", "t"}));
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(e.out,
            "t/a.txt: encrypted to t/a.txt.enc\n"
            "t/b.txt: encrypted to t/b.txt.enc\n");
  const Finished d = batch(with_phrase({"decrypt", "-v", "--in-place", "t/b.txt.enc"}));
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out, "t/b.txt.enc: decrypted in place\n");
}

// --exclude: a pattern without '/' matches a name anywhere, one with '/' the
// path below the argument; an excluded folder is not walked.
TEST_F(Selection, ExcludePatterns) {
  const Names files{"a.txt", "b.log", "keep/c.log", "keep/d.txt", "skip/e.txt", "deep/skip/f.txt"};
  struct Case {
    std::vector<std::string> patterns;
    Names encrypted;  // the results made under o/
  };
  const std::vector<Case> cases{
      {{"*.log"}, {"a.txt.enc", "deep/skip/f.txt.enc", "keep/d.txt.enc", "skip/e.txt.enc"}},
      {{"skip"}, {"a.txt.enc", "b.log.enc", "keep/c.log.enc", "keep/d.txt.enc"}},
      {{"/skip"},
       {"a.txt.enc", "b.log.enc", "deep/skip/f.txt.enc", "keep/c.log.enc", "keep/d.txt.enc"}},
      {{"keep/*.log", "deep"}, {"a.txt.enc", "b.log.enc", "keep/d.txt.enc", "skip/e.txt.enc"}},
      {{"*.txt/"},
       {"a.txt.enc", "b.log.enc", "deep/skip/f.txt.enc", "keep/c.log.enc", "keep/d.txt.enc",
        "skip/e.txt.enc"}},
  };
  for (const std::string& f : files) write_file(path("t") / f, f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patterns[0]);
    std::filesystem::remove_all(path("o"));
    std::vector<std::string> args{"encrypt", "-q", "-r", "-o", "o"};
    for (const std::string& p : c.patterns) args.insert(args.end(), {"--exclude", p});
    args.push_back("t");
    const Finished r = batch(with_phrase(args));
    EXPECT_EQ(r.status, 0) << r.err;
    Names made;
    for (const std::string& n : tree(path("o"))) {
      if (!n.ends_with('/')) made.push_back(n);
    }
    EXPECT_EQ(made, c.encrypted);
  }
  // A file argument is matched by its name.
  std::filesystem::remove_all(path("o"));
  const Finished arg =
      batch(with_phrase({"encrypt", "-q", "-o", "o", "--exclude", "*.log", "t/b.log", "t/a.txt"}));
  EXPECT_EQ(arg.status, 0) << arg.err;
  EXPECT_EQ(tree(path("o")), (Names{"a.txt.enc"}));
}

// --files-from: one name a line, or NUL-terminated with -0 (a name may then
// hold a line end); from a file or standard input; after the command line's.
TEST_F(Selection, FilesFrom) {
  write_file(path("a.txt"), "a");
  write_file(path("b c.txt"), "b");
  write_file(path("line\nend"), "n");
  write_file(path("list"), "a.txt\n\nb c.txt\n");
  write_file(path("list0"), std::string("line\nend\0a.txt\0", 15));
  struct Case {
    std::string name;
    std::string command;  // run by sh, $1 the binary
    Names made;
  };
  const std::vector<Case> cases{
      {"lines",
       "\"$1\" encrypt -q -o o --phrase-file '" + pf_ + "' --files-from list",
       {"a.txt.enc", "b c.txt.enc"}},
      {"NUL",
       "\"$1\" encrypt -q -o o --phrase-file '" + pf_ + "' --files-from list0 -0",
       {"a.txt.enc", "line\nend.enc"}},
      {"stdin",
       "\"$1\" encrypt -q -o o --phrase-file '" + pf_ + "' --files-from - < list",
       {"a.txt.enc", "b c.txt.enc"}},
      {"and arguments",
       "\"$1\" encrypt -q -o o --phrase-file '" + pf_ + "' --files-from list0 -0 'b c.txt'",
       {"a.txt.enc", "b c.txt.enc", "line\nend.enc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Windows refuses a line end in a name.
    if (kWindowsUnderWine && c.command.find("list0") != std::string::npos) continue;
    std::filesystem::remove_all(path("o"));
    const Finished r = shell(c.command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tree(path("o")), c.made);
  }
  const Finished missing = batch(with_phrase({"encrypt", "--files-from", "nowhere"}));
  EXPECT_EQ(missing.status, 2);
  // In the system's own words, which wine has of its own.
  const std::string absent = kWindowsUnderWine ? "File not found" : "No such file or directory";
  EXPECT_EQ(missing.err,
            "corvexan-batch: --files-from nowhere: " + absent + "\nTry 'corvexan-batch --help'.\n");
}

// --fail-fast: the first failure starts no more files; those done stay done.
TEST_F(Selection, FailFastStopsAtTheFirstFailure) {
  write_file(path("t/1.txt"), "1");
  write_file(path("t/2.txt"), "2");
  write_file(path("t/2.txt.enc"), "in the way");
  write_file(path("t/3.txt"), "3");
  write_file(path("t/4.txt"), "4");
  const Finished r = batch(with_phrase({"encrypt", "--fail-fast", "-j", "1", "-r", "t"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "corvexan-batch: t/2.txt: t/2.txt.enc exists already and is never replaced\n"
            "corvexan-batch: stopped at the first failure (--fail-fast); the files after it were "
            "not started\n"
            "corvexan-batch: 1 done, 0 skipped, 1 failed\n");
  EXPECT_EQ(tree(path("t")), (Names{"1.txt", "1.txt.enc", "2.txt", "2.txt.enc", "3.txt", "4.txt"}));
  // A failure the walk finds stops the walk itself: the later arguments are
  // not looked at.
  const Finished walk = batch(with_phrase({"encrypt", "--fail-fast", "-q", "t", "t/3.txt"}));
  EXPECT_EQ(walk.status, 1);
  EXPECT_EQ(walk.err,
            "corvexan-batch: t: is a directory; -r walks directories\n"
            "corvexan-batch: stopped at the first failure (--fail-fast); the files after it were "
            "not started\n");
  EXPECT_EQ(tree(path("t")), (Names{"1.txt", "1.txt.enc", "2.txt", "2.txt.enc", "3.txt", "4.txt"}));
}

}  // namespace
}  // namespace corvexan::batch_test
