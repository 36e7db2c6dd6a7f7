// What keeps every file safe in a batch run: a wrong phrase replaces
// nothing, a check too weak to trust is refused in place, a file encrypted
// already is left alone, two in-place runs never share a tree, hard links,
// private directories, links under -o, and a deep tree on few descriptors.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "batch/harness.hpp"

namespace corvexan::batch_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Names = std::vector<std::string>;

std::uint32_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class Safety : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    // Readable by their owner alone, so that no run warns of them.
    pf_ = phrase_file("quilt\n");
    wrong_ = phrase_file("quilx\n");
    fs::permissions(pf_, fs::perms::owner_read);
    fs::permissions(wrong_, fs::perms::owner_read);
  }

  std::vector<std::string> with(const std::string& phrase_file, std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--phrase-file", phrase_file});
    return args;
  }

  // The pause build, stopped the `nth` time it reaches `point`.
  std::unique_ptr<test::Spawned> paused(std::vector<std::string> args, const std::string& point,
                                        int nth = 1) const {
    args.insert(args.begin(), pause_binary());
    const std::string at = point;
    const std::string n = std::to_string(nth);
    auto run = std::make_unique<test::Spawned>(args, dir_, [at, n] {
      return setenv("CORVEXAN_TEST_PAUSE_AT", at.c_str(), 1) == 0 &&
             setenv("CORVEXAN_TEST_PAUSE_NTH", n.c_str(), 1) == 0;
    });
    EXPECT_TRUE(wait_stopped(run->pid())) << "the run did not reach " << point;
    return run;
  }

  // Plain files under `dir`, of these lengths: name to bytes.
  std::map<std::string, std::string> plain_files(const std::string& dir,
                                                 const std::vector<std::size_t>& lengths) {
    std::map<std::string, std::string> files;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      const std::string name = dir + "/f" + std::to_string(i);
      files[name] = test::random_bytes(lengths[i], static_cast<unsigned>(i + 1));
      write_file(path(name), files[name]);
    }
    return files;
  }

  void expect_files(const std::map<std::string, std::string>& files, const std::string& phrase,
                    bool encrypted) {
    for (const auto& [name, bytes] : files) {
      EXPECT_EQ(read_file(path(name)), encrypted ? corvexan_result(bytes, "e", phrase) : bytes)
          << name;
    }
  }

  std::string pf_;
  std::string wrong_;
};

// 300 containers whose fill is one byte each: a wrong phrase opens about
// one in 256 of them, and still no file changes; the right one then opens
// them all, the run's fills together confirming it.
TEST_F(Safety, WrongPhraseReplacesNothing) {
  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i < 300; ++i) lengths.push_back(7 + 8 * (i % 40));
  const auto plain = plain_files("t", lengths);
  ASSERT_EQ(batch(with(pf_, {"encrypt", "-q", "-r", "--in-place", "t"})).status, 0);
  std::map<std::string, std::string> containers;
  for (const auto& [name, bytes] : plain) containers[name] = read_file(path(name));
  for (const char* jobs : {"1", "8"}) {
    const Finished wrong = batch(with(wrong_, {"decrypt", "-r", "--in-place", "-j", jobs, "t"}));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_THAT(wrong.err, HasSubstr("corvexan-batch: 0 done, 0 skipped, 300 failed"));
    EXPECT_THAT(wrong.err, HasSubstr(": the pass phrase is probably wrong for it: its last block "
                                     "did not decrypt to its zero fill, which the right phrase "
                                     "always gives and a wrong one 1 time in 2^8, so nothing was "
                                     "written\n"));
    for (const auto& [name, bytes] : containers) EXPECT_EQ(read_file(path(name)), bytes) << name;
  }
  const Finished right = batch(with(pf_, {"decrypt", "-r", "--in-place", "-j", "8", "t"}));
  EXPECT_EQ(right.status, 0) << right.err;
  EXPECT_THAT(right.err, HasSubstr("300 done, 0 skipped, 0 failed"));
  expect_files(plain, "", false);
}

// In place, a file is replaced on 32 bits of checked fill: its own, or the
// run's when every container of it opened.
TEST_F(Safety, WeakChecksInPlace) {
  const std::string refusal =
      ": not replaced: its check rests on a fill of 1 byte, which a wrong pass phrase passes 1 "
      "time in 2^8, and the containers of this run do not together confirm the phrase; it was "
      "left as it was: decrypt it with -o, or give --accept-weak-check to replace it anyway\n";
  struct Case {
    const char* what;
    std::vector<std::size_t> lengths;  // of the files encrypted with the run's phrase
    bool stranger;                     // plus one short-fill container of another phrase
    std::vector<std::string> extra;    // words after decrypt
    std::vector<bool> replaced;        // for each file of the run's phrase
  };
  const std::vector<Case> cases{
      {"one short fill alone", {15}, false, {"--in-place"}, {false}},
      {"four short fills confirm each other",
       {15, 23, 31, 39},
       false,
       {"--in-place"},
       {true, true, true, true}},
      {"three short fills are too few", {15, 23, 31}, false, {"--in-place"}, {false, false, false}},
      {"a fill of four bytes confirms a short one", {12, 15}, false, {"--in-place"}, {true, true}},
      {"a stranger in the tree",
       {15, 23, 31, 39, 100},
       true,
       {"--in-place"},
       {false, false, false, false, true}},
      {"--accept-weak-check", {15}, false, {"--in-place", "--accept-weak-check"}, {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(path("t"));
    const auto plain = plain_files("t", c.lengths);
    ASSERT_EQ(batch(with(pf_, {"encrypt", "-q", "-r", "--in-place", "t"})).status, 0);
    if (c.stranger) {
      write_file(path("t/stranger"), corvexan_result("seven b", "e", "other"));
    }
    std::map<std::string, std::string> before;
    for (const auto& [name, bytes] : plain) before[name] = read_file(path(name));
    std::vector<std::string> args{"decrypt", "-r"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back("t");
    const Finished r = batch(with(pf_, args));
    bool all = true;
    std::size_t i = 0;
    for (const auto& [name, bytes] : plain) {
      const bool replaced = c.replaced[i++];
      all = all && replaced;
      EXPECT_EQ(read_file(path(name)), replaced ? bytes : before.at(name)) << name;
      if (!replaced && 8 - c.lengths[i - 1] % 8 == 1) {
        EXPECT_THAT(r.err, HasSubstr(name + refusal));
      }
    }
    EXPECT_EQ(r.status, all && !c.stranger ? 0 : 1) << r.err;
  }
}

// -o replaces nothing, so a short fill that opens is enough there; and a
// failing fill says so before anything is written.
TEST_F(Safety, ShortFillWithOutputDirectory) {
  write_file(path("a.enc"), corvexan_result("seven b", "e", "quilt"));
  const Finished r = batch(with(pf_, {"decrypt", "-q", "-o", "out", "a.enc"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree(path("out")).size(), 1u);
  const Finished wrong = batch(with(wrong_, {"decrypt", "-o", "out2", "a.enc"}));
  EXPECT_EQ(wrong.status, 1);
  EXPECT_THAT(wrong.err, HasSubstr("a wrong one 1 time in 2^8, so nothing was written"));
  EXPECT_TRUE(fs::is_empty(path("out2")));
}

// encrypt --in-place leaves a file that already opens with its phrase.
TEST_F(Safety, EncryptedTwiceOnlyWithForce) {
  const auto plain = plain_files("t", {100, 7});
  ASSERT_EQ(batch(with(pf_, {"encrypt", "-q", "-r", "--in-place", "t"})).status, 0);
  const Finished again = batch(with(pf_, {"encrypt", "-r", "--in-place", "t"}));
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err,
              HasSubstr("t/f0: it is already a container that opens with this pass phrase (a "
                        "wrong one would pass 1 in 2^32), so it was left as it was: give --force "
                        "to encrypt it again\n"));
  EXPECT_THAT(again.err, HasSubstr("0 done, 0 skipped, 2 failed"));
  expect_files(plain, "quilt", true);
  // Another phrase's containers, and --force, are encrypted.
  const Finished other = batch(with(wrong_, {"encrypt", "-q", "--in-place", "t/f0"}));
  EXPECT_EQ(other.status, 0) << other.err;
  const std::string once = corvexan_result(plain.at("t/f1"), "e", "quilt");
  const Finished forced = batch(with(pf_, {"encrypt", "-q", "--in-place", "--force", "t/f1"}));
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(read_file(path("t/f1")), corvexan_result(once, "e", "quilt"));
}

// Windows: the tree locks, taken by another program as an in-place run takes
// them (hold_tree_main.cpp; there is no pause build there). A run on the
// held tree, inside it or around it is refused before anything is written; a
// run beside it goes on.
TEST_F(Safety, TreeHeldByAnotherProgramOnWindows) {
#if CORVEXAN_BATCH_UNDER_EMULATOR
  auto files = plain_files("top/t/sub", {400});
  files.merge(plain_files("top/u", {500}));
  struct Case {
    std::string hold;  // how the other program locks top/t or top
    std::string held;
    std::string run_on;
    std::string refusal;  // empty: not refused
  };
  const std::string other = ": another in-place run is working on ";
  const std::vector<Case> cases{
      {"exclusive", "top/t", "top/t", "top/t" + other + "this tree or on one inside it"},
      {"exclusive", "top/t", "top/t/sub", "top/t/sub" + other + "a tree that holds it"},
      // What a run inside top holds of it.
      {"shared", "top", "top", "top" + other + "this tree or on one inside it"},
      {"exclusive", "top/t", "top/u", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hold + " " + c.held + ", a run on " + c.run_on);
    const Names before = tree(path("top"));
    fs::remove(path("release"));
    test::Spawned holder(
        {CORVEXAN_BATCH_EMULATOR, CORVEXAN_HOLD_TREE_BINARY, c.hold, c.held, "release"}, dir_);
    for (int i = 0; i < 600 && holder.output().find("held") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_THAT(holder.output(), HasSubstr("held"));
    const Finished r = batch(with(pf_, {"encrypt", "-q", "-r", "--in-place", c.run_on}));
    write_file(path("release"), "");
    EXPECT_EQ(holder.finish().status, 0);
    if (c.refusal.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      // Back as it was, for the next case.
      EXPECT_EQ(batch(with(pf_, {"decrypt", "-q", "-r", "--in-place", c.run_on})).status, 0);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "corvexan-batch: " + c.refusal + "; nothing was started\n");
    }
    EXPECT_EQ(tree(path("top")), before);
    expect_files(files, "quilt", false);
  }
#else
  GTEST_SKIP() << "the Windows binary's; OneInPlaceRunPerTree covers this build";
#endif
}

// A second in-place run on the tree, inside it or around it, is refused
// before it starts, naming the first; a run beside it goes on. corvexan ew
// on the file the first is working on is refused too. No file ends
// encrypted twice.
TEST_F(Safety, OneInPlaceRunPerTree) {
  if (kWindowsUnderWine) GTEST_SKIP() << "under wine: no pause build of the Windows binary";
  const auto plain = plain_files("top/t", {1000, 2000, 3000});
  const auto sub = plain_files("top/t/sub", {400});
  const auto beside = plain_files("top/u", {500});
  auto first = paused(with(pf_, {"encrypt", "-q", "-j", "1", "-r", "--in-place", "top/t"}),
                      "after-temporary");
  std::string comm = read_file("/proc/" + std::to_string(first->pid()) + "/comm");
  comm.pop_back();
  const std::string holder =
      "another in-place run, pid " + std::to_string(first->pid()) + " (" + comm + "),";
  struct Case {
    std::vector<std::string> args;
    std::string refusal;  // empty: not refused
  };
  const std::vector<Case> cases{
      {{"-r", "top/t"}, "top/t: " + holder + " is working on this tree or on one inside it"},
      {{"-r", "top/t/sub"}, "top/t/sub: " + holder + " is working on a tree that holds it"},
      {{"top/t/sub/f0"}, "top/t/sub/f0: " + holder + " is working on a tree that holds it"},
      {{"-r", "top"}, "top: " + holder + " is working on this tree or on one inside it"},
      {{"-r", "top/u"}, ""},
      // A dry run is refused as the run would be.
      {{"-n", "-r", "top/t"}, "top/t: " + holder + " is working on this tree or on one inside it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args{"encrypt", "-q", "--in-place"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished second = batch(with(pf_, args));
    if (c.refusal.empty()) {
      EXPECT_EQ(second.status, 0) << second.err;
    } else {
      EXPECT_EQ(second.status, 1);
      EXPECT_EQ(second.err, "corvexan-batch: " + c.refusal + "; nothing was started\n");
    }
  }
  // The first run is at its first file, which it holds.
  std::string held;
  for (const auto& [name, bytes] : plain) {
    test::Spawned ew({corvexan_binary(), name, "ew", "quilt"}, dir_);
    const Finished r = ew.finish();
    if (r.out.find("is being processed by another run") != std::string::npos) held = name;
  }
  EXPECT_FALSE(held.empty());
  ASSERT_EQ(kill(first->pid(), SIGCONT), 0);
  const Finished r = first->finish();
  // The files corvexan ew encrypted meanwhile open with the phrase, and are left.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("it is already a container that opens with this pass phrase"));
  expect_files(plain, "quilt", true);
  expect_files(sub, "quilt", true);
  expect_files(beside, "quilt", true);
}

// Two names of one file: -o gives each its result, whatever the jobs; in
// place both are refused, as corvexan ew refuses them.
TEST_F(Safety, HardLinks) {
  const std::string bytes = test::random_bytes(300000, 5);
  write_file(path("t/a"), bytes);
  ASSERT_EQ(link(path("t/a").c_str(), path("t/a2").c_str()), 0);
  for (const char* jobs : {"1", "8"}) {
    fs::remove_all(path("out"));
    const Finished r = batch(with(pf_, {"encrypt", "-q", "-r", "-j", jobs, "-o", "out", "t"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tree(path("out")), (Names{"a.enc", "a2.enc"}));
    EXPECT_EQ(read_file(path("out/a.enc")), corvexan_result(bytes, "e", "quilt"));
    EXPECT_EQ(read_file(path("out/a2.enc")), read_file(path("out/a.enc")));
  }
  const Finished in_place = batch(with(pf_, {"encrypt", "-r", "-j", "8", "--in-place", "t"}));
  EXPECT_EQ(in_place.status, 1);
  EXPECT_THAT(in_place.err,
              HasSubstr("t/a: it has other hard links: --in-place would wipe them too\n"));
  EXPECT_THAT(in_place.err,
              HasSubstr("t/a2: it has other hard links: --in-place would wipe them too\n"));
  EXPECT_EQ(read_file(path("t/a")), bytes);
}

// Under -o, a directory the run makes is 0700 while its files are written,
// even where its source is open to all, and no other user reaches them.
TEST_F(Safety, DirectoryPrivateWhileItsFilesAreWritten) {
  if (kWindowsUnderWine) GTEST_SKIP() << "under wine: no pause build of the Windows binary";
  write_file(path("p/sub/s.txt"), test::random_bytes(100000, 2));
  ASSERT_EQ(chmod(path("p/sub").c_str(), 0755), 0);
  ASSERT_EQ(chmod(path("p").c_str(), 0755), 0);
  auto run =
      paused(with(pf_, {"encrypt", "-q", "-j", "1", "-r", "-o", "out", "p"}), "after-temporary");
  EXPECT_EQ(mode_of(path("out/sub")), 0700u);
  if (geteuid() == 0) {
    test::Spawned nobody({"ls", "out/sub"}, dir_, become_nobody);
    const Finished seen = nobody.finish();
    EXPECT_NE(seen.status, 0);
    EXPECT_THAT(seen.err, HasSubstr("Permission denied"));
  }
  ASSERT_EQ(kill(run->pid(), SIGCONT), 0);
  EXPECT_EQ(run->finish().status, 0);
  EXPECT_EQ(mode_of(path("out/sub")), 0755u);
}

// Once their files are done, the directories the run made take their
// sources' modes and modification times; in place, a directory keeps its
// modification time.
TEST_F(Safety, DirectoriesKeepModesAndTimes) {
  if (kWindowsUnderWine)
    GTEST_SKIP() << "under wine: permission bits are POSIX's, and Windows keeps times in 100 ns";
  write_file(path("p/a.txt"), "a");
  write_file(path("p/sub/s.txt"), test::random_bytes(100000, 2));
  write_file(path("p/open/o.txt"), "o");
  ASSERT_EQ(chmod(path("p/sub").c_str(), 0700), 0);
  ASSERT_EQ(chmod(path("p/open").c_str(), 02755), 0);
  ASSERT_EQ(chmod(path("p").c_str(), 0750), 0);
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 5}};
  for (const char* d : {"p/sub", "p/open", "p"}) {
    ASSERT_EQ(utimensat(AT_FDCWD, path(d).c_str(), old, 0), 0);
  }
  const Finished o = batch(with(pf_, {"encrypt", "-q", "-j", "8", "-r", "-o", "out", "p"}));
  EXPECT_EQ(o.status, 0) << o.err;
  struct Expect {
    const char* dir;
    std::uint32_t mode;
  };
  for (const Expect& e :
       {Expect{"out", 0750}, Expect{"out/sub", 0700}, Expect{"out/open", 02755}}) {
    EXPECT_EQ(mode_of(path(e.dir)), e.mode) << e.dir;
    struct stat st {};
    ASSERT_EQ(stat(path(e.dir).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << e.dir;
    EXPECT_EQ(st.st_mtim.tv_nsec, 5) << e.dir;
  }
  const Finished in_place = batch(with(pf_, {"encrypt", "-q", "-r", "--in-place", "p"}));
  EXPECT_EQ(in_place.status, 0) << in_place.err;
  for (const char* d : {"p", "p/sub", "p/open"}) {
    struct stat st {};
    ASSERT_EQ(stat(path(d).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << d;
    EXPECT_EQ(st.st_mtim.tv_nsec, 5) << d;
  }
}

// Links: made again under -o with the same target, skipped with
// --skip-links or in place, and an error as an argument; -q silences the
// skip notes.
TEST_F(Safety, SymbolicLinks) {
  if (kWindowsUnderWine)
    GTEST_SKIP() << "under wine: wine shows a symbolic link as what it points to";
  write_file(path("t/a.txt"), "a");
  fs::create_symlink("a.txt", path("t/link"));
  fs::create_directory_symlink("../elsewhere", path("t/up"));
  const Finished o = batch(with(pf_, {"encrypt", "-r", "-o", "out", "t"}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.err, HasSubstr("3 done, 0 skipped, 0 failed"));
  EXPECT_EQ(fs::read_symlink(path("out/link")), "a.txt");
  EXPECT_EQ(fs::read_symlink(path("out/up")), "../elsewhere");
  const Finished again = batch(with(pf_, {"encrypt", "-r", "-o", "out", "t"}));
  EXPECT_THAT(again.err, HasSubstr("t/link: out/link exists already and is never replaced"));
  const Finished skip = batch(with(pf_, {"encrypt", "-r", "--skip-links", "-o", "out2", "t"}));
  EXPECT_EQ(skip.status, 0) << skip.err;
  EXPECT_THAT(skip.err, HasSubstr("t/link: skipped: symbolic link, not followed"));
  EXPECT_EQ(tree(path("out2")), (Names{"a.txt.enc"}));
  const Finished quiet = batch(with(pf_, {"encrypt", "-q", "-r", "--in-place", "t"}));
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  const Finished argument = batch(with(pf_, {"decrypt", "-q", "--in-place", "t/link"}));
  EXPECT_EQ(argument.status, 1);
  EXPECT_EQ(argument.err,
            "corvexan-batch: t/link: is a symbolic link, and links are not followed; give the "
            "file or directory it points to\n");
}

// A dry run refuses what the run would refuse, and writes nothing: a check
// too weak to replace on, a file encrypted already, a link that is there.
TEST_F(Safety, DryRunRefusesWhatTheRunWould) {
  write_file(path("weak/a.enc"), corvexan_result("seven b", "e", "quilt"));
  write_file(path("twice/a.enc"), corvexan_result("some plain text", "e", "quilt"));
  write_file(path("links/a.txt"), "a");
  fs::create_symlink("a.txt", path("links/link"));
  fs::create_directories(path("taken"));
  fs::create_symlink("elsewhere", path("taken/link"));
  struct Case {
    std::vector<std::string> args;  // after the phrase file
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases{
      {{"decrypt", "--in-place", "weak"},
       1,
       "",
       "corvexan-batch: weak/a.enc: not replaced: its check rests on a fill of 1 byte, which a "
       "wrong pass phrase passes 1 time in 2^8, and the containers of this run do not together "
       "confirm the phrase; it was left as it was: decrypt it with -o, or give "
       "--accept-weak-check to replace it anyway\n"},
      {{"decrypt", "--in-place", "--accept-weak-check", "weak"},
       0,
       "weak/a.enc: would be decrypted in place\n",
       ""},
      {{"encrypt", "--in-place", "twice"},
       1,
       "",
       "corvexan-batch: twice/a.enc: it is already a container that opens with this pass "
       "phrase (a wrong one would pass 1 in 2^8), so it was left as it was: give --force to "
       "encrypt it again\n"},
      {{"encrypt", "--in-place", "--force", "twice"},
       0,
       "twice/a.enc: would be encrypted in place\n",
       ""},
      {{"encrypt", "-o", "new", "links"},
       0,
       "links/a.txt: would be encrypted to new/a.txt.enc\n"
       "links/link: would be made again as a link at new/link\n",
       ""},
      {{"encrypt", "-o", "taken", "links"},
       1,
       "links/a.txt: would be encrypted to taken/a.txt.enc\n",
       "corvexan-batch: links/link: taken/link exists already and is never replaced\n"},
  };
  const Names before = tree(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + c.args[1]);
    // Wine shows a symbolic link as the file it points to.
    if (kWindowsUnderWine && c.args.back() == "links") continue;
    std::vector<std::string> args{c.args.front(), "--phrase-file", pf_, "-q", "-n", "-r"};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const Finished r = batch(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(tree(dir_), before);
  }
  // The run itself tells of a link as the dry run does (wine shows a
  // symbolic link as the file it points to).
  if (kWindowsUnderWine) return;
  const Finished made = batch(with(pf_, {"encrypt", "-v", "-r", "-o", "new", "links"}));
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "corvexan-batch: 2 done, 0 skipped, 0 failed\n");
  EXPECT_EQ(made.out,
            "links/a.txt: encrypted to new/a.txt.enc\n"
            "links/link: made again as a link at new/link\n");
  EXPECT_EQ(fs::read_symlink(path("new/link")), "a.txt");
}

// 4,096 levels under a limit of 256 descriptors: the walk holds a few, not
// one per level.
TEST_F(Safety, DeepTreeOnFewDescriptors) {
  if (kWindowsUnderWine)
    GTEST_SKIP() << "under wine: a descriptor limit binds wine itself; Windows has none";
  constexpr int kDepth = 4096;
  int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(mkdirat(fd, "deep", 0755), 0);
  for (int i = 0; i < kDepth; ++i) {
    const char* name = i == 0 ? "deep" : "d";
    const int next = openat(fd, name, O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    close(fd);
    fd = next;
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
  }
  const int file = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "bottom", 6), 6);
  close(file);
  close(fd);
  const std::string pf = pf_;
  const Finished r =
      shell("ulimit -n 256 && \"$1\" encrypt -q -r --in-place --phrase-file " + pf + " deep && " +
            "\"$1\" encrypt -q -r -o out --phrase-file " + pf + " deep; echo $?");
  EXPECT_EQ(r.out, "0\n") << r.err;
  // Both results are at the bottom: the first encrypted in place, the second
  // its container again, under out.
  const Finished found = shell("find deep out -name f -o -name f.enc | sort");
  EXPECT_EQ(std::count(found.out.begin(), found.out.end(), '\n'), 2) << found.out;
  // Trees this deep are past what std::filesystem removes.
  EXPECT_EQ(shell("rm -rf deep out").status, 0);
}

// A result waiting for its file system's sync holds no descriptor of its
// own: more small files than the descriptor limit lets be open at once, with
// -o and eight jobs, are all done.
TEST_F(Safety, ManyResultsOnFewDescriptors) {
  constexpr int kFiles = 600;
  for (int i = 0; i < kFiles; ++i) write_file(path("many/f" + std::to_string(i)), "x");
  const Finished r = shell("ulimit -n 128 && \"$1\" encrypt -q -r -j 8 -o out --phrase-file " +
                           pf_ + " many; echo $?");
  EXPECT_EQ(r.out, "0\n") << r.err;
  EXPECT_EQ(tree(path("out")).size(), static_cast<std::size_t>(kFiles));
}

}  // namespace
}  // namespace corvexan::batch_test
