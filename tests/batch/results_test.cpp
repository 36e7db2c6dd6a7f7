// Where results go and what is refused: naming, -o, --suffix, existing
// results, colliding names, links, FIFOs, files and directories this run may
// not read or write, attributes kept, --json, --in-place.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "batch/harness.hpp"

namespace corvexan::batch_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Names = std::vector<std::string>;

class Results : public BatchTest {
 protected:
  void SetUp() override {
    // The base must go first: phrase_file writes into the scratch directory it makes.
    BatchTest::SetUp();
    pf_ = phrase_file("quilt\n");
  }
  std::string pf_;
  // Puts the options right after the command word: {"encrypt", "-r", "t"} becomes encrypt -q
  // --phrase-file PF -r t. The list must hold at least the command, since begin() + 1 would
  // otherwise lie past its end.
  std::vector<std::string> with_phrase(std::vector<std::string> args) const {
    args.insert(args.begin() + 1, {"-q", "--phrase-file", pf_});
    return args;
  }
};

// The default: NAME.enc, and back to NAME.
TEST_F(Results, BesideEachInputWithSuffix) {
  write_file(path("t/report.txt"), "r");
  write_file(path("t/changelog.gz"), "c");
  write_file(path("t/changelog.Debian.gz"), "d");
  write_file(path("t/sub/.profile"), "p");
  const Finished e = batch(with_phrase({"encrypt", "-r", "t"}));
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(tree(path("t")), (Names{"changelog.Debian.gz", "changelog.Debian.gz.enc",
                                    "changelog.gz", "changelog.gz.enc", "report.txt",
                                    "report.txt.enc", "sub/", "sub/.profile", "sub/.profile.enc"}));
  EXPECT_EQ(read_file(path("t/sub/.profile.enc")), corvexan_result("p", "e", "quilt"));
  const Finished d = batch(with_phrase({"decrypt", "-r", "-o", "back", "t"}));
  EXPECT_EQ(d.status, 1);  // the plain files are no containers
  EXPECT_EQ(tree(path("back")),
            (Names{"changelog.Debian.gz", "changelog.gz", "report.txt", "sub/", "sub/.profile"}));
  EXPECT_EQ(read_file(path("back/changelog.Debian.gz")), "d");
}

TEST_F(Results, BesideEachInputByCorvexansRule) {
  write_file(path("t/report.txt"), "r");
  write_file(path("t/archive.tar.gz"), "a");
  write_file(path("t/sub/.profile"), "p");
  const Finished r = batch(with_phrase({"encrypt", "--corvexan-names", "-r", "t"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree(path("t")), (Names{"archive.enc", "archive.tar.gz", "report.enc", "report.txt",
                                    "sub/", "sub/.profile", "sub/profile.enc"}));
  EXPECT_EQ(read_file(path("t/sub/profile.enc")), corvexan_result("p", "e", "quilt"));
}

// -o keeps each result's path relative to its argument; a file argument
// gives its name alone. A symlink planted where a subdirectory goes is not
// followed, so nothing lands outside the output directory.
TEST_F(Results, OutputDirectoryKeepsRelativePaths) {
  if (kWindowsUnderWine)
    GTEST_SKIP() << "under wine: wine shows a symbolic link as the directory it points to";
  write_file(path("in/a.txt"), "a");
  write_file(path("in/x/y/b.txt"), "b");
  write_file(path("in/evil/c.txt"), "c");
  write_file(path("lone/d.txt"), "d");
  std::filesystem::create_directories(path("out"));
  std::filesystem::create_directories(path("elsewhere"));
  std::filesystem::create_directory_symlink(path("elsewhere"), path("out/evil"));
  const Finished r = batch(with_phrase({"encrypt", "-r", "-o", "out", "in", "lone/d.txt"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("out/evil: cannot be made"));
  EXPECT_EQ(tree(path("out")),
            (Names{"a.txt.enc", "d.txt.enc", "evil", "x/", "x/y/", "x/y/b.txt.enc"}));
  EXPECT_TRUE(std::filesystem::is_empty(path("elsewhere")));
  // A new folder is made for the results, with its missing parents.
  const Finished fresh = batch(with_phrase({"decrypt", "-o", "new/er/still", "out/a.txt.enc"}));
  EXPECT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(read_file(path("new/er/still/a.txt")), "a");
}

// --suffix names as the default does; a container whose name lacks .enc
// decrypts to its name plus .dec, and the run says so.
TEST_F(Results, SuffixBothWaysAndNameWithoutIt) {
  write_file(path("photo.2023.jpg"), "one");
  write_file(path("photo.2024.jpg"), "two");
  const Finished e =
      batch(with_phrase({"encrypt", "--suffix", "photo.2023.jpg", "photo.2024.jpg"}));
  EXPECT_EQ(e.status, 0) << e.err;
  std::filesystem::rename(path("photo.2023.jpg"), path("keep1"));
  std::filesystem::rename(path("photo.2024.jpg"), path("keep2"));
  std::filesystem::copy_file(path("photo.2023.jpg.enc"), path("copy"));
  const Finished d = batch(
      with_phrase({"decrypt", "--suffix", "photo.2023.jpg.enc", "photo.2024.jpg.enc", "copy"}));
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.err,
            "corvexan-batch: copy: its name does not end in .enc, so its result is named "
            "copy.dec\n");
  EXPECT_EQ(read_file(path("photo.2023.jpg")), "one");
  EXPECT_EQ(read_file(path("photo.2024.jpg")), "two");
  EXPECT_EQ(read_file(path("copy.dec")), "one");
}

// An existing file is never replaced; two inputs whose results would take
// one name: the later is refused before the directory's files start, the
// other goes on.
TEST_F(Results, ExistingAndCollidingNames) {
  write_file(path("t/a.txt"), "first");
  write_file(path("t/a.doc"), "second");
  write_file(path("u/b.txt"), "b");
  write_file(path("u/b.enc"), "already here");
  const Finished r =
      batch(with_phrase({"encrypt", "--corvexan-names", "-j", "1", "-r", "t", "u/b.txt"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("u/b.txt: u/b.enc exists already and is never replaced"));
  EXPECT_THAT(r.err, HasSubstr("would also be the result of t/a."));
  EXPECT_EQ(read_file(path("u/b.enc")), "already here");
  const std::string a = read_file(path("t/a.enc"));
  EXPECT_TRUE(a == corvexan_result("first", "e", "quilt") ||
              a == corvexan_result("second", "e", "quilt"));
  // File arguments: the later of two with one result is refused.
  const Finished args = batch(
      with_phrase({"encrypt", "--corvexan-names", "-o", "o", "t/a.txt", "u/b.txt", "t/a.doc"}));
  EXPECT_EQ(args.status, 1);
  EXPECT_THAT(args.err, HasSubstr("t/a.doc: its result o/a.enc is also the result of an earlier"));
  EXPECT_EQ(read_file(path("o/a.enc")), corvexan_result("first", "e", "quilt"));
}

// A container beside its own original decrypts: the original, which is no
// container, is refused for that and claims no result name, whatever order
// the directory lists them in.
TEST_F(Results, DecryptBesideOriginals) {
  write_file(path("t/f.txt"), std::string(5000, 'p'));
  write_file(path("t/f.enc"), corvexan_result(std::string(5000, 'p'), "e", "quilt"));
  write_file(path("t/g.enc"), corvexan_result("g", "e", "quilt"));
  write_file(path("t/g.dat"), corvexan_result("other", "e", "quilt"));
  const Finished r =
      batch(with_phrase({"decrypt", "--corvexan-names", "-j", "1", "-r", "-o", "out", "t"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("t/f.txt: not a container (read as one, its first 4 bytes would "
                               "announce 1886417020 bytes, and it holds 5000)\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("t/f.enc")));
  EXPECT_EQ(read_file(path("out/f.dec")), std::string(5000, 'p'));
  // Two containers with one result name still collide: one of them goes on.
  EXPECT_THAT(r.err, HasSubstr("would also be the result of t/g."));
  const std::string g = read_file(path("out/g.dec"));
  EXPECT_TRUE(g == "g" || g == "other") << g;
}

TEST_F(Results, LinksAndSpecialFilesAreSkippedNotFailed) {
  if (kWindowsUnderWine)
    GTEST_SKIP()
        << "under wine: wine shows a symbolic link as what it points to, and a FIFO as a file";
  write_file(path("t/a.txt"), "a");
  std::filesystem::create_symlink("a.txt", path("t/link"));
  std::filesystem::create_directory_symlink("..", path("t/up"));
  ASSERT_EQ(mkfifo(path("t/fifo").c_str(), 0600), 0);
  // Each is noted, in the walk's order; a link given as an argument is an
  // error. -q leaves the skip notes out, not the error, and the status is
  // the same.
  const Finished r = batch({"encrypt", "--phrase-file", pf_, "-r", "t", "t/link"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err,
            "corvexan-batch: t/fifo: skipped: not a regular file\n"
            "corvexan-batch: t/link: skipped: symbolic link, not followed\n"
            "corvexan-batch: t/up: skipped: symbolic link, not followed\n"
            "corvexan-batch: t/link: is a symbolic link, and links are not followed; give the "
            "file or directory it points to\n"
            "corvexan-batch: 1 done, 3 skipped, 1 failed\n");
  EXPECT_EQ(tree(path("t")), (Names{"a.txt", "a.txt.enc", "fifo", "link", "up"}));
  std::filesystem::remove(path("t/a.txt.enc"));
  const Finished quiet = batch(with_phrase({"encrypt", "-r", "t", "t/link"}));
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err,
            "corvexan-batch: t/link: is a symbolic link, and links are not followed; give the "
            "file or directory it points to\n");
  EXPECT_EQ(tree(path("t")), (Names{"a.txt", "a.txt.enc", "fifo", "link", "up"}));
}

TEST_F(Results, UnreadableFileAndUnwritableDirectory) {
  if (kWindowsUnderWine)
    GTEST_SKIP() << "under wine: permission bits are POSIX's, and wine runs as no other user";
  if (auto why = cannot_change_user()) GTEST_SKIP() << *why;
  write_file(path("r/secret.txt"), "s");
  write_file(path("r/open.txt"), "o");
  write_file(path("ro/x.txt"), "x");
  chmod(path("r/secret.txt").c_str(), 0600);
  chmod(path("r/open.txt").c_str(), 0644);
  chmod(path("r").c_str(), 0777);
  chmod(path("ro/x.txt").c_str(), 0644);
  chmod(path("ro").c_str(), 0555);
  chmod(pf_.c_str(), 0644);
  const Finished r = batch_as_nobody(with_phrase({"encrypt", "-r", "r", "ro"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("r/secret.txt: cannot be opened: Permission denied"));
  EXPECT_THAT(r.err, HasSubstr("ro/x.txt: its temporary could not be created: Permission denied"));
  EXPECT_EQ(tree(path("ro")), (Names{"x.txt"}));
  EXPECT_EQ(read_file(path("r/open.txt.enc")), corvexan_result("o", "e", "quilt"));
}

// Beside the input and in its place: mode, access list and modification time.
TEST_F(Results, AttributesKept) {
  if (kWindowsUnderWine)
    GTEST_SKIP()
        << "under wine: permission bits and POSIX ACLs are not Windows', whose times are in 100 ns";
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "--in-place" : "beside");
    std::filesystem::remove_all(path("d"));
    write_file(path("d/a.txt"), "a");
    chmod(path("d/a.txt").c_str(), 0640);
    // The plain-POSIX build has no calls for access lists.
    const bool acl = !kPortableBuild && shell("setfacl -m u:65534:r d/a.txt").status == 0;
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("d/a.txt").c_str(), times, 0), 0);
    std::vector<std::string> args{"encrypt", "d/a.txt"};
    if (in_place) args.push_back("--in-place");
    const Finished r = batch(with_phrase(args));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string result = in_place ? "d/a.txt" : "d/a.txt.enc";
    EXPECT_EQ(tree(path("d")), (in_place ? Names{"a.txt"} : Names{"a.txt", "a.txt.enc"}));
    struct stat st {};
    ASSERT_EQ(stat(path(result).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    if (acl) {
      EXPECT_THAT(shell("getfacl -n " + result).out, HasSubstr("user:65534:r--"));
    }
  }
}

// A directory whose default access list lets another user in passes none
// of it on to a temporary made there: every result has its input's
// permissions alone, with -o (the top directory and one the run makes below
// it, which takes the same default) and in place.
TEST_F(Results, DefaultAccessListNotPassedOn) {
  if (kPortableBuild) GTEST_SKIP() << "the plain-POSIX build has no calls for access lists";
  if (kWindowsUnderWine)
    GTEST_SKIP()
        << "under wine: a POSIX default access list is wine's, not the program's, to apply";
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "--in-place" : "-o");
    std::filesystem::remove_all(path("t"));
    std::filesystem::remove_all(path("out"));
    write_file(path("t/a.txt"), "a");
    write_file(path("t/s/b.txt"), "b");
    chmod(path("t/a.txt").c_str(), 0600);
    chmod(path("t/s/b.txt").c_str(), 0600);
    const std::string written = in_place ? "t t/s" : "out";
    std::filesystem::create_directory(path("out"));
    if (shell("setfacl -d -m u:65534:rwx " + written).status != 0) {
      GTEST_SKIP() << "needs access lists: setfacl -d failed here";
    }
    std::vector<std::string> args{"encrypt", "-q", "-r", "t"};
    if (in_place) {
      args.push_back("--in-place");
    } else {
      args.insert(args.end(), {"-o", "out"});
    }
    const Finished r = batch(with_phrase(args));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string results = in_place ? "t/a.txt t/s/b.txt" : "out/a.txt.enc out/s/b.txt.enc";
    EXPECT_EQ(shell("getfacl -cn " + results).out,
              "user::rw-\ngroup::---\nother::---\n\nuser::rw-\ngroup::---\nother::---\n\n");
  }
}

// One object per file, parsed by a JSON parser.
TEST_F(Results, JsonParsed) {
  if (kWindowsUnderWine)
    GTEST_SKIP() << "under wine: Windows refuses '\"' and control characters in names";
  write_file(path("t/a.txt"), "abc");
  write_file(path("t/we\"ird\x01.txt"), "w");
  write_file(path("u/b.txt.enc"), "taken");
  write_file(path("u/b.txt"), "b");
  const Finished r = batch(with_phrase({"encrypt", "--json", "-r", "t", "u/b.txt"}));
  EXPECT_EQ(r.status, 1);
  write_file(path("out.json"), r.out);
  test::Spawned py(
      {"python3", "-c",
       "import json,sys\n"
       "rows=[json.loads(l) for l in open(sys.argv[1])]\n"
       "for o in sorted(rows,key=lambda o:o['path']):\n"
       "  e=lambda s:s if s is None else s.encode('unicode_escape').decode()\n"
       "  print(e(o['path']),o['result'],o['size'],e(o['output']),o['error'] is None)\n",
       path("out.json").string()},
      dir_);
  const Finished parsed = py.finish();
  ASSERT_EQ(parsed.status, 0) << parsed.err;
  EXPECT_EQ(parsed.out,
            "t/a.txt done 3 t/a.txt.enc True\n"
            "t/we\"ird\\x01.txt done 1 t/we\"ird\\x01.txt.enc True\n"
            "u/b.txt failed None None False\n");
}

TEST_F(Results, InPlaceBothWaysAndWrongPhrase) {
  const std::string plain = test::random_bytes(70000, 3);
  write_file(path("d/f.bin"), plain);
  chmod(path("d/f.bin").c_str(), 0604);
  const Finished e = batch(with_phrase({"encrypt", "--in-place", "-r", "d"}));
  EXPECT_EQ(e.status, 0) << e.err;
  const std::string container = read_file(path("d/f.bin"));
  EXPECT_EQ(container, corvexan_result(plain, "e", "quilt"));
  const Finished wrong =
      batch({"decrypt", "--in-place", "--phrase-file", phrase_file("quilx\n"), "d/f.bin"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_THAT(wrong.err, HasSubstr("did not decrypt to its zero fill"));
  EXPECT_EQ(read_file(path("d/f.bin")), container);
  const Finished d = batch(with_phrase({"decrypt", "--in-place", "d/f.bin"}));
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(read_file(path("d/f.bin")), plain);
  EXPECT_EQ(tree(path("d")), (Names{"f.bin"}));
  struct stat st {};
  ASSERT_EQ(stat(path("d/f.bin").c_str(), &st), 0);
  if (!kWindowsUnderWine) {  // no permission bits there
    EXPECT_EQ(st.st_mode & 07777, 0604u);
  }
  // A cut container is refused before anything is written.
  write_file(path("d/cut.bin"), container.substr(0, container.size() - 1));
  const Finished cut = batch(with_phrase({"decrypt", "--in-place", "d/cut.bin"}));
  EXPECT_EQ(cut.status, 1);
  EXPECT_THAT(cut.err, HasSubstr("not a whole container (cut: 1 byte missing)"));
}

// -j 1 and -j 8 give the same files.
TEST_F(Results, JobsDoNotChangeResults) {
  for (int i = 0; i < 20; ++i) {
    write_file(path("a") / ("f" + std::to_string(i)),
               test::random_bytes(static_cast<std::size_t>(i * 997), static_cast<unsigned>(i)));
  }
  std::filesystem::copy(path("a"), path("b"));
  ASSERT_EQ(batch(with_phrase({"encrypt", "-j", "1", "-r", "a"})).status, 0);
  ASSERT_EQ(batch(with_phrase({"encrypt", "-j", "8", "-r", "b"})).status, 0);
  for (int i = 0; i < 20; ++i) {
    const std::string name = "f" + std::to_string(i) + ".enc";  // no dot: both rules agree
    EXPECT_EQ(read_file(path("a") / name), read_file(path("b") / name)) << name;
  }
}

}  // namespace
}  // namespace corvexan::batch_test
