// Races around placement, each made at one named moment of a run of the
// build that stops itself there: the directory part of the path swapped for
// another directory, tempfile.$$$ removed or replaced, the old file written
// to or given another link, the destination name taken by another user in a
// shared directory, the input's name replaced while it is opened. Nothing
// outside the run's own files is replaced, deleted or wiped, nothing is lost,
// and each message says what happened.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <ostream>

#include "placement_support.hpp"
#include "spawn.hpp"

namespace corvexan::cli {
namespace {

using namespace placement;
using Tree = std::vector<std::string>;

// Several chunks of the wipe, so that "during-wipe" falls inside it.
constexpr std::size_t kInputSize = 300000;
const std::string kPrecious = "not the run's to touch\n";

// Does `act` as uid 65534 in a child of its own; true when it succeeded.
bool as_nobody(const std::function<bool()>& act) {
  const pid_t pid = fork();
  if (pid == 0) {
    const bool ok =
        setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0 && act();
    _exit(ok ? 0 : 1);
  }
  return pid > 0 && test::wait_for_exit(pid) == 0;
}

// An open file the test holds while the run goes on: it follows the input's
// own file wherever its name moves.
class Held {
 public:
  Held(const fs::path& p, int flags) : fd_(::open(p.c_str(), flags | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << p;
  }
  ~Held() {
    if (fd_ >= 0) ::close(fd_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

class RaceTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (std::string(CORVEXAN_PAUSE_BINARY).empty()) {
      GTEST_SKIP() << "this target has no build that pauses at named points";
    }
  }
};

using PointAndPass = std::tuple<std::string, Pass>;

std::string point_and_pass(const ::testing::TestParamInfo<PointAndPass>& info) {
  std::string name = std::get<0>(info.param);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name + (std::get<1>(info.param) == Pass::encrypt ? "_ew" : "_dw");
}

// Every moment from the first check of placement to the last name it changes.
const std::array<std::string, 5> kPlacementPoints{"before-exchange", "before-wipe", "during-wipe",
                                                  "before-unlink", "before-rename"};

// --- The directory part swapped for another directory ---------------------------

// Root runs on shared/att/a/secret.txt, where att belongs to another user who
// points its link a at a directory of root's once the run is under way. The
// run keeps to the directory it opened: the other one's file of the same name
// is never replaced or deleted.
class DirectorySwapped : public RaceTest, public ::testing::WithParamInterface<PointAndPass> {};

TEST_P(DirectorySwapped, NothingOutsideTheOpenedDirectoryIsTouched) {
  if (auto why = unprivileged_blocker(dir_)) GTEST_SKIP() << *why;
  const auto& [point, pass] = GetParam();
  const Job job = make_job(pass, random_bytes(kInputSize, 31));
  fs::create_directories(path("shared/att"));
  give_to(path("shared"), kNobody);
  give_to(path("shared/att"), kNobody);
  fs::create_directory(path("real"));
  write_file(path("real/secret.txt"), job.input);
  fs::create_directory(path("victim"));
  write_file(path("victim/secret.txt"), kPrecious);
  fs::create_directory_symlink(path("real"), path("shared/att/a"));
  const std::string arg = "shared/att/a/secret.txt";

  PausedRun run({arg, mode_word(pass, true), kPhrase}, dir_, point);
  if (run.reached()) {
    const fs::path link = path("shared/att/a");
    const fs::path victim = path("victim");
    EXPECT_TRUE(as_nobody([&] {
      return ::unlink(link.c_str()) == 0 && ::symlink(victim.c_str(), link.c_str()) == 0;
    }));
  }
  const RunResult r = run.finish();

  expect_run(r, pass_output(pass, arg, job.plain_size));
  EXPECT_EQ(entries(path("victim")), Tree{"secret.txt"});
  EXPECT_EQ(read_file(path("victim/secret.txt")), kPrecious);
  EXPECT_EQ(entries(path("real")), Tree{"secret.txt"});
  EXPECT_TRUE(read_file(path("real/secret.txt")) == job.result) << "the result is not in place";
  EXPECT_FALSE(fs::exists(fs::symlink_status(path(kTemp))));
}

INSTANTIATE_TEST_SUITE_P(Points, DirectorySwapped,
                         ::testing::Combine(::testing::ValuesIn(kPlacementPoints),
                                            ::testing::Values(Pass::encrypt, Pass::decrypt)),
                         point_and_pass);

// --- tempfile.$$$ removed or replaced -------------------------------------------

enum class TempChange { removed, replaced };

void PrintTo(TempChange c, std::ostream* os) {
  *os << (c == TempChange::removed ? "removed" : "replaced");
}

class TempChanged
    : public RaceTest,
      public ::testing::WithParamInterface<std::tuple<std::string, TempChange, Pass>> {};

// Before the exchange tempfile.$$$ still holds the result: the input is left
// as it was, and the result the run still holds is written again and told.
// After it, tempfile.$$$ holds the old input, whose name may go: the result
// has the input's name already.
TEST_P(TempChanged, NothingIsLostAndNoMessageIsFalse) {
  if (!exchange_order()) {
    GTEST_SKIP() << "wiping first, these moments are covered by placement_orders_test";
  }
  const auto& [point, change, pass] = GetParam();
  const Job job = make_job(pass, random_bytes(kInputSize, 32));
  write_file(path("a.txt"), job.input);

  PausedRun run({"a.txt", mode_word(pass, true), kPhrase}, dir_, point);
  ASSERT_TRUE(run.reached());
  fs::remove(path(kTemp));
  if (change == TempChange::replaced) write_file(path(kTemp), kPrecious);
  const RunResult r = run.finish();

  const bool before = point == "before-exchange";
  const std::string told = before ? temp_replaced("a.txt") + result_rescued("tempfile.001") : "";
  expect_run(r, pass_output(pass, "a.txt", job.plain_size) + told);
  EXPECT_TRUE(read_file(path("a.txt")) == (before ? job.input : job.result));
  Tree left{"a.txt"};
  if (before) {
    left.push_back("tempfile.001");
    EXPECT_TRUE(read_file(path("tempfile.001")) == job.result);
    EXPECT_EQ(permission_bits(path("tempfile.001")), 0600u);
  }
  if (change == TempChange::replaced) {
    left.push_back(kTemp);
    EXPECT_EQ(read_file(path(kTemp)), kPrecious) << "someone else's file was touched";
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(files(), left);
}

INSTANTIATE_TEST_SUITE_P(Points, TempChanged,
                         ::testing::Combine(::testing::Values("before-exchange", "before-wipe",
                                                              "during-wipe", "before-unlink"),
                                            ::testing::Values(TempChange::removed,
                                                              TempChange::replaced),
                                            ::testing::Values(Pass::encrypt, Pass::decrypt)));

// --- The old file written to before or during its wipe ----------------------------

class WrittenDuringWipe : public RaceTest, public ::testing::WithParamInterface<PointAndPass> {};

// Someone who holds the input open appends to it: what was written is kept,
// never deleted, and the message says where. Before a wipe that comes first,
// the change is seen and nothing is wiped.
TEST_P(WrittenDuringWipe, OldFileIsKeptAndReported) {
  const auto& [point, pass] = GetParam();
  const Job job = make_job(pass, random_bytes(kInputSize, 33));
  write_file(path("a.txt"), job.input);
  const Held writer(path("a.txt"), O_WRONLY | O_APPEND);

  PausedRun run({"a.txt", mode_word(pass, true), kPhrase}, dir_, point);
  ASSERT_TRUE(run.reached());
  ASSERT_EQ(::write(writer.fd(), "more", 4), 4);
  const RunResult r = run.finish();

  const bool exchanged = exchange_order();
  EXPECT_EQ(files(), (Tree{"a.txt", kTemp}));
  if (!exchanged && point == "before-wipe") {
    // Wiping first, the input is checked after that moment: nothing is wiped.
    expect_run(r, pass_output(pass, "a.txt", job.plain_size) + input_changed("a.txt"));
    EXPECT_TRUE(read_file(path("a.txt")) == job.input + "more");
    EXPECT_TRUE(read_file(path(kTemp)) == job.result);
    return;
  }
  expect_run(r,
             pass_output(pass, "a.txt", job.plain_size) + written_during_wipe("a.txt", exchanged));
  const std::string old_file = std::string(job.input.size(), '0') + "more";
  EXPECT_TRUE(read_file(path(exchanged ? kTemp : "a.txt")) == old_file);
  EXPECT_TRUE(read_file(path(exchanged ? "a.txt" : kTemp)) == job.result);
}

INSTANTIATE_TEST_SUITE_P(Points, WrittenDuringWipe,
                         ::testing::Combine(::testing::Values("before-wipe", "during-wipe"),
                                            ::testing::Values(Pass::encrypt, Pass::decrypt)),
                         point_and_pass);

// --- The input written to just before the exchange ---------------------------

class WrittenBeforeExchange : public RaceTest, public ::testing::WithParamInterface<Pass> {};

// The check after the exchange finds the old file changed: the names are
// exchanged back, the input has its mode again, and the result, never named,
// is still its owner's alone.
TEST_P(WrittenBeforeExchange, ExchangedBackAndTheResultStaysPrivate) {
  if (!exchange_order()) GTEST_SKIP() << "no exchange in this build or on this file system";
  const Pass pass = GetParam();
  const Job job = make_job(pass, random_bytes(kInputSize, 37));
  write_file(path("a.txt"), job.input);
  set_mode(path("a.txt"), 0640);
  const Held writer(path("a.txt"), O_WRONLY | O_APPEND);

  PausedRun run({"a.txt", mode_word(pass, true), kPhrase}, dir_, "before-exchange");
  ASSERT_TRUE(run.reached());
  ASSERT_EQ(::write(writer.fd(), "more", 4), 4);
  const RunResult r = run.finish();

  expect_run(r, pass_output(pass, "a.txt", job.plain_size) + input_changed("a.txt"));
  EXPECT_EQ(files(), (Tree{"a.txt", kTemp}));
  EXPECT_TRUE(read_file(path("a.txt")) == job.input + "more") << "the input was touched";
  EXPECT_EQ(permission_bits(path("a.txt")), 0640u) << "the input's mode was not given back";
  EXPECT_TRUE(read_file(path(kTemp)) == job.result);
  EXPECT_EQ(permission_bits(path(kTemp)), 0600u) << "a result never named is its owner's alone";
}

// The same, with the exchange back refused: both files stay where the
// exchange put them, and the message says so instead of "left as it was".
TEST_P(WrittenBeforeExchange, ExchangeBackRefusedIsReported) {
  if (!exchange_order()) GTEST_SKIP() << "no exchange in this build or on this file system";
  const Pass pass = GetParam();
  const Job job = make_job(pass, random_bytes(kInputSize, 38));
  write_file(path("a.txt"), job.input);
  const Held writer(path("a.txt"), O_WRONLY | O_APPEND);

  PausedRun run(
      {"a.txt", mode_word(pass, true), kPhrase}, dir_, "before-exchange",
      {{"CORVEXAN_TEST_RENAME_FAULT", "EPERM"}, {"CORVEXAN_TEST_RENAME_FAULT_AFTER", "1"}});
  ASSERT_TRUE(run.reached());
  ASSERT_EQ(::write(writer.fd(), "more", 4), 4);
  const RunResult r = run.finish();

  expect_run(r, pass_output(pass, "a.txt", job.plain_size) +
                    "\na.txt or tempfile.$$$ changed during the run, and the exchange of their "
                    "names could not be undone: each name now refers to what the other did, and "
                    "both were left so\n");
  EXPECT_EQ(files(), (Tree{"a.txt", kTemp}));
  EXPECT_TRUE(read_file(path("a.txt")) == job.result);
  EXPECT_TRUE(read_file(path(kTemp)) == job.input + "more") << "the old file was touched";
}

INSTANTIATE_TEST_SUITE_P(Passes, WrittenBeforeExchange,
                         ::testing::Values(Pass::encrypt, Pass::decrypt));

// --- "dw" under a wrong pass phrase ---------------------------------------------

class WrongPhraseResult : public RaceTest {};

// The noise (or a damaged last block's plain text) the pass wrote is zeroed on
// disk before tempfile.$$$ goes: a descriptor the test holds on it reads zeros.
TEST_F(WrongPhraseResult, IsZeroedBeforeItIsRemoved) {
  const std::string plain = random_bytes(kInputSize + 3, 39);
  write_file(path("a.txt"), reference_container(plain));

  PausedRun run({"a.txt", "dw", "quilT"}, dir_, "after-pass");
  ASSERT_TRUE(run.reached());
  const Held temp(path(kTemp), O_RDONLY);
  const RunResult r = run.finish();

  expect_run(r,
             pass_output(Pass::decrypt, "a.txt", plain.size()) + expected::wrong_phrase("a.txt"));
  EXPECT_EQ(files(), Tree{"a.txt"});
  std::string left(plain.size() + 1, 'x');
  ASSERT_EQ(::pread(temp.fd(), left.data(), left.size(), 0), static_cast<ssize_t>(plain.size()));
  left.resize(plain.size());
  EXPECT_TRUE(left == std::string(plain.size(), '\0')) << "the removed result was not zeroed";
}

// --- A hard link made mid-run --------------------------------------------------

class HardLinkMadeMidRun : public RaceTest, public ::testing::WithParamInterface<PointAndPass> {};

// The other name keeps the old contents whole; the result takes the input's
// name and tempfile.$$$ is gone.
TEST_P(HardLinkMadeMidRun, IsNeverWiped) {
  const auto& [point, pass] = GetParam();
  const Job job = make_job(pass, random_bytes(kInputSize, 34));
  write_file(path("a.txt"), job.input);
  set_mode(path("a.txt"), 0640);
  const Held input(path("a.txt"), O_RDONLY);

  PausedRun run({"a.txt", mode_word(pass, true), kPhrase}, dir_, point);
  ASSERT_TRUE(run.reached());
  const std::string self = "/proc/self/fd/" + std::to_string(input.fd());
  ASSERT_EQ(::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path("witness").c_str(), AT_SYMLINK_FOLLOW),
            0);
  const RunResult r = run.finish();

  expect_run(r, pass_output(pass, "a.txt", job.plain_size) + gained_hard_link("a.txt"));
  EXPECT_EQ(files(), (Tree{"a.txt", "witness"}));
  EXPECT_TRUE(read_file(path("witness")) == job.input) << "the other name was wiped";
  EXPECT_EQ(permission_bits(path("witness")), 0640u) << "its mode was not given back";
  EXPECT_TRUE(read_file(path("a.txt")) == job.result);
}

INSTANTIATE_TEST_SUITE_P(Points, HardLinkMadeMidRun,
                         ::testing::Combine(::testing::Values("before-exchange", "before-wipe"),
                                            ::testing::Values(Pass::encrypt, Pass::decrypt)),
                         point_and_pass);

// --- The destination taken in a sticky shared directory ---------------------------

class StickyDirectory : public RaceTest, public ::testing::WithParamInterface<PointAndPass> {};

// In a directory like /tmp another user tries, at every moment of placement,
// to make a directory of the input's name. The name always holds the input or
// the result, so the attempt fails and the result is never stranded where
// that user could take it.
TEST_P(StickyDirectory, TheNameIsNeverFreeForAnotherUser) {
  if (!exchange_order()) {
    GTEST_SKIP() << "wiping first frees the name for a moment before its reservation (README)";
  }
  if (auto why = unprivileged_blocker(dir_)) GTEST_SKIP() << *why;
  const auto& [point, pass] = GetParam();
  const Job job = make_job(pass, random_bytes(kInputSize, 35));
  fs::create_directory(path("shared"));
  set_mode(path("shared"), 01777);
  write_file(path("shared/a.txt"), job.input);

  PausedRun run({"a.txt", mode_word(pass, true), kPhrase}, path("shared"), point);
  if (run.reached()) {
    const fs::path name = path("shared/a.txt");
    EXPECT_FALSE(as_nobody([&] { return ::mkdir(name.c_str(), 0755) == 0; }))
        << "another user took the name at " << point;
  }
  const RunResult r = run.finish();

  expect_run(r, pass_output(pass, "a.txt", job.plain_size));
  EXPECT_EQ(tree(path("shared")), Tree{"a.txt"});
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("shared/a.txt"))));
  EXPECT_TRUE(read_file(path("shared/a.txt")) == job.result);
}

INSTANTIATE_TEST_SUITE_P(Points, StickyDirectory,
                         ::testing::Combine(::testing::ValuesIn(kPlacementPoints),
                                            ::testing::Values(Pass::encrypt, Pass::decrypt)),
                         point_and_pass);

// --- The input's name replaced right after it was opened ---------------------------

struct Replacement {
  const char* label;
  void (*act)(const fs::path& dir);
  std::string (*message)(const std::string& file);
  Tree left;  // what the directory then holds
};

void PrintTo(const Replacement& c, std::ostream* os) {
  *os << c.label;
}

// The file it opened is under another name now, and a new file has its name.
std::string name_given_to_another(const std::string& file) {
  return "\nError opening File " + file +
         "\nIts name was given to another file while it was being opened.\n";
}

// The file it opened is under another name now, and its name is free.
std::string name_gone(const std::string& file) {
  return "\nError opening File " + file + "\nThere is no such file.\n";
}

std::string symlink_refused(const std::string& file) {
  return "\nFile " + file + " is a symbolic link: overwrite mode needs the file itself\n";
}

const Replacement kReplacements[] = {
    {"by_file",
     [](const fs::path& dir) {
       fs::rename(dir / "a.txt", dir / "moved.txt");
       write_file(dir / "a.txt", kPrecious);
     },
     name_given_to_another,
     {"a.txt", "moved.txt"}},
    {"removed",
     [](const fs::path& dir) { fs::rename(dir / "a.txt", dir / "moved.txt"); },
     name_gone,
     {"moved.txt"}},
    {"by_symlink",
     [](const fs::path& dir) {
       fs::rename(dir / "a.txt", dir / "moved.txt");
       fs::create_symlink("moved.txt", dir / "a.txt");
     },
     symlink_refused,
     {"a.txt", "moved.txt"}},
};

class NameReplacedAfterOpen : public RaceTest,
                              public ::testing::WithParamInterface<std::tuple<Replacement, Pass>> {
};

// Overwrite mode wipes the file it opened and gives its result the name: the
// two must be the one file, or nothing is created.
TEST_P(NameReplacedAfterOpen, OverwriteIsRefused) {
  const auto& [replacement, pass] = GetParam();
  const Job job = make_job(pass, random_bytes(2000, 36));
  write_file(path("a.txt"), job.input);

  PausedRun run({"a.txt", mode_word(pass, true), kPhrase}, dir_, "after-open");
  ASSERT_TRUE(run.reached());
  replacement.act(dir_);
  const RunResult r = run.finish();

  expect_run(r, replacement.message("a.txt"));
  EXPECT_EQ(files(), replacement.left);
  EXPECT_TRUE(read_file(path("moved.txt")) == job.input);
  if (!fs::is_symlink(path("a.txt")) && fs::exists(path("a.txt"))) {
    EXPECT_EQ(read_file(path("a.txt")), kPrecious);
  }
}

INSTANTIATE_TEST_SUITE_P(Replacements, NameReplacedAfterOpen,
                         ::testing::Combine(::testing::ValuesIn(kReplacements),
                                            ::testing::Values(Pass::encrypt, Pass::decrypt)));

}  // namespace
}  // namespace corvexan::cli
