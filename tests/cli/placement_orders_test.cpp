// Every order overwrite mode can take, stopped at each of its steps while
// someone replaces, removes, swaps back, writes to or links the files around
// it: the exchange of two names; the rename over the input's name (where the
// exchange is refused, forced by the fault-hook build); and the wipe first,
// with the freed name taken at once (where a replaced file is not known to
// stay open: the fault-hook build makes every file system look like an
// unknown FUSE server). Nothing is lost, no stranger's file is touched, a run
// that did not place its result says so, every copy the run wrote again
// (tempfile.NNN) holds exactly the bytes it stands for, and no plain text is
// readable by others.
#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <ostream>
#include <regex>

#include "placement_support.hpp"
#include "spawn.hpp"

namespace corvexan::cli {
namespace {

using namespace placement;
using Faults = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t kInputSize = 300000;  // several chunks of the wipe
const std::string kStranger = "a stranger's file\n";

struct Order {
  const char* label;
  Faults faults;
  std::vector<std::string> points;
};

void PrintTo(const Order& o, std::ostream* os) {
  *os << o.label;
}

const Faults kNoExchange = {{"CORVEXAN_TEST_RENAME_FAULT", "EINVAL"},
                            {"CORVEXAN_TEST_LINK_FAULT", "EPERM"}};

Faults unknown_fuse() {
  Faults f = kNoExchange;
  f.emplace_back("CORVEXAN_TEST_FUSE", "1");
  return f;
}

const Order kOrders[] = {
    {"exchange",
     {},
     {"before-exchange", "before-wipe", "during-wipe", "before-unlink", "after-wipe"}},
    {"replace",
     kNoExchange,
     {"before-replace", "after-replace", "before-wipe", "during-wipe", "after-wipe"}},
    {"wipe_first",
     unknown_fuse(),
     {"before-wipe", "during-wipe", "before-unlink", "before-rename", "before-reserved-rename",
      "after-rename"}},
};

// What someone does to the names in the directory while the run is stopped.
enum class Attack {
  none,
  remove_temp,
  replace_temp,
  swap_back,
  change_temp,
  replace_name,
  hard_link
};

void PrintTo(Attack a, std::ostream* os) {
  static const std::map<Attack, const char*> names = {{Attack::none, "none"},
                                                      {Attack::remove_temp, "remove_temp"},
                                                      {Attack::replace_temp, "replace_temp"},
                                                      {Attack::swap_back, "swap_back"},
                                                      {Attack::change_temp, "change_temp"},
                                                      {Attack::replace_name, "replace_name"},
                                                      {Attack::hard_link, "hard_link"}};
  *os << names.at(a);
}

bool entry_at(const fs::path& p) {
  return fs::exists(fs::symlink_status(p));
}

void append(const fs::path& p, const std::string& bytes) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0) << p;
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Returns true when a stranger's file was left somewhere.
bool attack(Attack a, const fs::path& dir) {
  const fs::path temp = dir / kTemp;
  const fs::path name = dir / "a.txt";
  switch (a) {
    case Attack::none:
      return false;
    case Attack::remove_temp:
      fs::remove(temp);
      return false;
    case Attack::replace_temp:
      fs::remove(temp);
      write_file(temp, kStranger);
      return true;
    case Attack::swap_back:
      if (entry_at(temp) && entry_at(name)) {
        EXPECT_EQ(::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_EXCHANGE), 0);
      } else if (entry_at(temp)) {
        fs::rename(temp, name);
      } else if (entry_at(name)) {
        fs::rename(name, temp);
      }
      return false;
    case Attack::change_temp:
      if (entry_at(temp)) append(temp, "more");
      return false;
    case Attack::replace_name:
      if (entry_at(name)) fs::rename(name, dir / "moved.txt");
      write_file(name, kStranger);
      return true;
    case Attack::hard_link:
      if (entry_at(name)) fs::create_hard_link(name, dir / "witness");
      return false;
  }
  return false;
}

const Job& job_for(Pass pass) {
  static const Job encrypt = make_job(Pass::encrypt, random_bytes(kInputSize, 91));
  static const Job decrypt = make_job(Pass::decrypt, random_bytes(kInputSize, 92));
  return pass == Pass::encrypt ? encrypt : decrypt;
}

class PlacementOrders : public CliTest,
                        public ::testing::WithParamInterface<std::tuple<Order, Attack, Pass>> {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (auto why = no_fault_build()) GTEST_SKIP() << *why;
#ifdef CORVEXAN_PORTABLE
    if (std::string(std::get<0>(GetParam()).label) != "wipe_first") {
      GTEST_SKIP() << "the plain-POSIX build always wipes first";
    }
#endif
  }
};

// Every regular file below the directory, by name, with its bytes.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (fs::is_regular_file(fs::symlink_status(e.path()))) {
      out[e.path().filename().string()] = read_file(e.path());
    }
  }
  return out;
}

void expect_nothing_lost(const fs::path& dir, const Job& job, Pass pass, const RunResult& r,
                         bool stranger) {
  const std::string plain = pass == Pass::encrypt ? job.input : job.result;
  const std::string wiped_more = std::string(job.input.size(), '0') + "more";
  const auto files = contents(dir);
  bool result_kept = false;
  bool input_kept = false;
  bool stranger_kept = false;
  const std::regex rescue("tempfile\\.[0-9]{3}");
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    result_kept = result_kept || bytes == job.result;
    input_kept = input_kept || bytes == job.input;
    stranger_kept = stranger_kept || bytes == kStranger;
    if (std::regex_match(name, rescue)) {
      EXPECT_TRUE(bytes == job.result || bytes == job.input || bytes == wiped_more)
          << "a copy written again is not what it stands for";
      EXPECT_NE(r.out.find(name), std::string::npos) << "the copy's name is not told";
      EXPECT_EQ(permission_bits(dir / name), 0600u);
    }
    if (bytes == plain) {
      EXPECT_EQ(permission_bits(dir / name) & 077u, 0u) << "plain text readable by others";
    }
    if (name == "a.txt" || name == kTemp) {
      EXPECT_FALSE(bytes.empty()) << "an empty reservation was left";
    }
  }
  // Someone who may write the result (its owner, root) changed it while the
  // input was wiped: the changed result stays where it is, and the run says so.
  const bool changed_told = files.count(kTemp) != 0 && files.at(kTemp) == job.result + "more" &&
                            r.out.find("tempfile.$$$ was written to while") != std::string::npos;
  EXPECT_TRUE(result_kept || input_kept || changed_told)
      << "both the result and the input are lost\n"
      << r.out;
  if (stranger) {
    EXPECT_TRUE(stranger_kept) << "a stranger's file was replaced or removed";
  }
  const bool placed = files.count("a.txt") != 0 && files.at("a.txt") == job.result;
  if (!placed) {
    EXPECT_NE(r.out, pass_output(pass, "a.txt", job.plain_size)) << "a failure left unsaid";
  }
  EXPECT_EQ(r.out.find("may be lost"), std::string::npos);
}

TEST_P(PlacementOrders, NothingIsLostAtAnyStep) {
  const auto& [order, kind, pass] = GetParam();
  const Job& job = job_for(pass);
  for (const std::string& point : order.points) {
    SCOPED_TRACE(point);
    write_file(path("a.txt"), job.input);
    set_mode(path("a.txt"), 0600);

    PausedRun run({"a.txt", mode_word(pass, true), kPhrase}, dir_, point, order.faults);
    ASSERT_TRUE(run.reached()) << "the run never reached " << point;
    const bool stranger = attack(kind, dir_);
    const RunResult r = run.finish();

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 255);
    expect_nothing_lost(dir_, job, pass, r, stranger);
    if (kind == Attack::none) {
      EXPECT_EQ(r.out, pass_output(pass, "a.txt", job.plain_size));
      EXPECT_EQ(files(), std::vector<std::string>{"a.txt"});
      EXPECT_TRUE(read_file(path("a.txt")) == job.result);
    }
    for (const auto& name : files()) fs::remove(path(name));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PlacementOrders,
    ::testing::Combine(::testing::ValuesIn(kOrders),
                       ::testing::Values(Attack::none, Attack::remove_temp, Attack::replace_temp,
                                         Attack::swap_back, Attack::change_temp,
                                         Attack::replace_name, Attack::hard_link),
                       ::testing::Values(Pass::encrypt, Pass::decrypt)));

// --- The result changed once it has the input's name ------------------------------

// Someone who may write the result (now at the input's name, with its mode)
// truncates it just before the old file would be wiped: the old file is kept
// whole where the run says, in each order.
struct Truncation {
  const char* label;
  Faults faults;
  const char* point;
  std::string name;  // where the result is at that point
  std::string kept;  // where the old file is then kept
};

void PrintTo(const Truncation& t, std::ostream* os) {
  *os << t.label;
}

const Truncation kTruncations[] = {
    {"exchange_before_wipe", {}, "before-wipe", "a.txt", kTemp},
    {"replace_after_replace", kNoExchange, "after-replace", "a.txt", "tempfile.001"},
    {"replace_before_wipe", kNoExchange, "before-wipe", "a.txt", "tempfile.001"},
    {"wipe_first_before_wipe", unknown_fuse(), "before-wipe", kTemp, "a.txt"},
    {"wipe_first_after_set_aside", unknown_fuse(), "after-set-aside", kTemp, "a.txt"},
};

class TruncatedResult : public CliTest,
                        public ::testing::WithParamInterface<std::tuple<Truncation, Pass>> {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (auto why = no_fault_build()) GTEST_SKIP() << *why;
#ifdef CORVEXAN_PORTABLE
    if (!std::string(std::get<0>(GetParam()).label).starts_with("wipe_first")) {
      GTEST_SKIP() << "the plain-POSIX build always wipes first";
    }
#endif
  }
};

TEST_P(TruncatedResult, TheOldFileIsKept) {
  const auto& [t, pass] = GetParam();
  const Job& job = job_for(pass);
  write_file(path("a.txt"), job.input);
  set_mode(path("a.txt"), 0600);

  PausedRun run({"a.txt", mode_word(pass, true), kPhrase}, dir_, t.point, t.faults);
  ASSERT_TRUE(run.reached()) << "the run never reached " << t.point;
  fs::resize_file(path(t.name), job.result.size() / 2);
  const RunResult r = run.finish();

  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(read_file(path(t.kept)) == job.input) << "the old file was not kept whole\n" << r.out;
  EXPECT_NE(r.out, pass_output(pass, "a.txt", job.plain_size)) << "a failure left unsaid";
  if (t.kept != "a.txt") {
    EXPECT_NE(r.out.find(t.kept), std::string::npos) << "where the old file is is not told";
  }
}

INSTANTIATE_TEST_SUITE_P(Points, TruncatedResult,
                         ::testing::Combine(::testing::ValuesIn(kTruncations),
                                            ::testing::Values(Pass::encrypt, Pass::decrypt)));

// --- Without overwrite, where neither a rename that refuses an existing name
// nor a link is to be had: the name is reserved by an exclusive creation --------

class ThroughReservation : public CliTest, public ::testing::WithParamInterface<Pass> {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (auto why = no_fault_build()) GTEST_SKIP() << *why;
  }
};

TEST_P(ThroughReservation, ResultTakesAFreeName) {
  const Job& job = job_for(GetParam());
  write_file(path("a.txt"), job.input);
  set_mode(path("a.txt"), 0640);
  const std::string result = std::string("a") + suffix(GetParam());

  RunOptions options;
  options.fault_environment = kNoExchange;
  const RunResult r = run({"a.txt", mode_word(GetParam(), false), kPhrase}, options);

  expect_run(r, pass_output(GetParam(), "a.txt", job.plain_size));
  EXPECT_EQ(files(), (std::vector<std::string>{result, "a.txt"}));
  EXPECT_TRUE(read_file(path(result)) == job.result);
  EXPECT_EQ(permission_bits(path(result)), 0640u);
}

TEST_P(ThroughReservation, ExistingNameIsNeverReplaced) {
  const Job& job = job_for(GetParam());
  write_file(path("a.txt"), job.input);
  const std::string result = std::string("a") + suffix(GetParam());
  write_file(path(result), kStranger);

  RunOptions options;
  options.fault_environment = kNoExchange;
  const RunResult r = run({"a.txt", mode_word(GetParam(), false), kPhrase}, options);

  expect_run(r,
             pass_output(GetParam(), "a.txt", job.plain_size) + rename_failed(name_taken(result)));
  EXPECT_EQ(read_file(path(result)), kStranger);
  EXPECT_TRUE(read_file(path(kTemp)) == job.result);
}

// The reservation replaced by another's file just before the rename over it.
TEST_P(ThroughReservation, ReplacedReservationIsNeverRenamedOver) {
  const Job& job = job_for(GetParam());
  write_file(path("a.txt"), job.input);
  const std::string result = std::string("a") + suffix(GetParam());

  PausedRun run({"a.txt", mode_word(GetParam(), false), kPhrase}, dir_, "before-reserved-rename",
                kNoExchange);
  ASSERT_TRUE(run.reached());
  fs::remove(path(result));
  write_file(path(result), kStranger);
  const RunResult r = run.finish();

  expect_run(r,
             pass_output(GetParam(), "a.txt", job.plain_size) + rename_failed(name_taken(result)));
  EXPECT_EQ(read_file(path(result)), kStranger);
  EXPECT_TRUE(read_file(path(kTemp)) == job.result);
  EXPECT_TRUE(read_file(path("a.txt")) == job.input);
}

INSTANTIATE_TEST_SUITE_P(Passes, ThroughReservation,
                         ::testing::Values(Pass::encrypt, Pass::decrypt));

// --- Without overwrite: a name that lost the result it should hold ----------------

// Stopped at `point`, someone removes or replaces tempfile.$$$ or puts their
// own file under the result's name: the run, which still holds the result,
// writes it again to tempfile.001 and says so; no reservation is left.
struct PlainLoss {
  const char* label;
  Faults faults;
  const char* point;
  Attack attack;
  bool name_lost;  // the result's name, not tempfile.$$$, lost it
};

void PrintTo(const PlainLoss& l, std::ostream* os) {
  *os << l.label;
}

const PlainLoss kPlainLosses[] = {
    {"temp_removed", {}, "before-rename", Attack::remove_temp, false},
    {"temp_replaced", {}, "before-rename", Attack::replace_temp, false},
    {"name_replaced", {}, "after-rename", Attack::replace_name, true},
    {"reserved_temp_removed", kNoExchange, "before-reserved-rename", Attack::remove_temp, false},
    {"reserved_temp_replaced", kNoExchange, "before-reserved-rename", Attack::replace_temp, false},
    {"reserved_name_replaced", kNoExchange, "after-rename", Attack::replace_name, true},
};

class PlainNameLost : public CliTest, public ::testing::WithParamInterface<PlainLoss> {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (auto why = no_fault_build()) GTEST_SKIP() << *why;
  }
};

TEST_P(PlainNameLost, ResultIsWrittenAgainAndTold) {
  const PlainLoss& loss = GetParam();
  const Job& job = job_for(Pass::encrypt);
  write_file(path("a.txt"), job.input);
  set_mode(path("a.txt"), 0644);

  PausedRun run({"a.txt", "e", kPhrase}, dir_, loss.point, loss.faults);
  ASSERT_TRUE(run.reached());
  if (loss.name_lost) {
    fs::remove(path("a.enc"));
    write_file(path("a.enc"), kStranger);
  } else {
    (void)attack(loss.attack, dir_);
  }
  const RunResult r = run.finish();

  const std::string lost = loss.name_lost
                               ? "\na.enc did not hold the result once the result had taken that "
                                 "name\n"
                               : temp_replaced("a.txt");
  expect_run(r, pass_output(Pass::encrypt, "a.txt", job.plain_size) + lost +
                    result_rescued("tempfile.001"));
  EXPECT_TRUE(read_file(path("a.txt")) == job.input);
  EXPECT_TRUE(read_file(path("tempfile.001")) == job.result);
  EXPECT_EQ(permission_bits(path("tempfile.001")), 0600u);
  std::vector<std::string> left{"a.txt", "tempfile.001"};
  if (loss.name_lost) left.push_back("a.enc");
  if (loss.attack == Attack::replace_temp) left.push_back(kTemp);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(files(), left) << "a reservation or a partial copy was left";
  for (const std::string& stranger : {std::string("a.enc"), std::string(kTemp)}) {
    if (entry_at(path(stranger))) {
      EXPECT_EQ(read_file(path(stranger)), kStranger);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, PlainNameLost, ::testing::ValuesIn(kPlainLosses),
                         [](const auto& row) { return std::string(row.param.label); });

// --- What the run says where nothing else could be done ------------------------------

// Every tempfile.001 to tempfile.999 taken (the input's directory is the
// current one): the rescue says so, not that the disk may be full.
TEST_F(CliTest, EveryNumberedNameTakenIsToldAsSuch) {
  if (auto why = no_fault_build()) GTEST_SKIP() << *why;
  const Job& job = job_for(Pass::encrypt);
  write_file(path("a.txt"), job.input);
  for (int n = 1; n <= 999; ++n) {
    std::array<char, 16> name{};
    (void)std::snprintf(name.data(), name.size(), "tempfile.%03d", n);
    write_file(path(name.data()), "");
  }
  PausedRun run({"a.txt", "e", kPhrase}, dir_, "after-rename");
  ASSERT_TRUE(run.reached());
  fs::remove(path("a.enc"));
  write_file(path("a.enc"), kStranger);
  const RunResult r = run.finish();

  expect_run(r, pass_output(Pass::encrypt, "a.txt", job.plain_size) +
                    "\na.enc did not hold the result once the result had taken that name\n"
                    "No copy of the result could be written: tempfile.001 to tempfile.999 are all "
                    "taken in both directories, so the result could not be kept.\n");
}

// Wipe first, the name taken by another file once the input was wiped: the
// result stays in tempfile.$$$, and the run says the input is gone already.
TEST_F(CliTest, RenameFailedAfterTheWipeSaysTheInputIsGone) {
  if (auto why = no_fault_build()) GTEST_SKIP() << *why;
  const Job& job = job_for(Pass::encrypt);
  write_file(path("a.txt"), job.input);
  PausedRun run({"a.txt", "ew", kPhrase}, dir_, "before-rename", unknown_fuse());
  ASSERT_TRUE(run.reached());
  write_file(path("a.txt"), kStranger);
  const RunResult r = run.finish();

  expect_run(r, pass_output(Pass::encrypt, "a.txt", job.plain_size) +
                    "\nERROR renaming temporary file <tempfile.$$$>!!\n"
                    "Data is safely processed and stored in that file.\n"
                    "The old file a.txt was wiped and its name removed before this rename, so that "
                    "file is the only copy.\n" +
                    name_taken("a.txt"));
  EXPECT_EQ(read_file(path("a.txt")), kStranger);
  EXPECT_TRUE(read_file(path(kTemp)) == job.result);
  EXPECT_EQ(files(), (std::vector<std::string>{"a.txt", kTemp}));
}

// --- A copy that cannot be written ----------------------------------------------

// A directory of its own on a small tmpfs, so that a copy of the result may
// not fit.
class FullDisk : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (auto why = no_fault_build()) GTEST_SKIP() << *why;
#ifdef CORVEXAN_PORTABLE
    GTEST_SKIP() << "these stop the rename over the input's name, which this build never takes";
#endif
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    small_ = path("small");
    fs::create_directory(small_);
  }
  void TearDown() override {
    if (mounted_) (void)::umount2(small_.c_str(), MNT_DETACH);
    CliTest::TearDown();
  }
  // Room for the input and the result, and `spare` bytes more.
  bool mount_small(std::size_t spare) {
    const std::string size = "size=" + std::to_string(2 * kInputSize + spare);
    mounted_ = ::mount("corvexan-test", small_.c_str(), "tmpfs", 0, size.c_str()) == 0;
    return mounted_;
  }
  fs::path small_;
  bool mounted_ = false;
};

// The result taken from the input's name after the wipe, and no room for a
// copy in either directory: the run says plainly that the result could not be
// kept.
TEST_F(FullDisk, ALostResultIsToldPlainly) {
  if (!mount_small(100000)) GTEST_SKIP() << "cannot mount a tmpfs here";
  const Job& job = job_for(Pass::encrypt);
  write_file(small_ / "a.txt", job.input);

  PausedRun run({"a.txt", "ew", kPhrase}, small_, "after-wipe", kNoExchange);
  ASSERT_TRUE(run.reached());
  fs::rename(small_ / "a.txt", small_ / "taken");
  const RunResult r = run.finish();

  expect_run(r, pass_output(Pass::encrypt, "a.txt", job.plain_size) +
                    "\na.txt no longer held the result once the old file was wiped\n"
                    "No copy of the result could be written (the disk may be full), so the "
                    "result could not be kept.\n");
  EXPECT_EQ(entries(small_), std::vector<std::string>{"taken"}) << "a partial copy was left";
}

// With room, the copy is told by name, byte for byte the result.
TEST_F(FullDisk, WithRoomTheCopyIsToldByName) {
  if (!mount_small(2 * kInputSize)) GTEST_SKIP() << "cannot mount a tmpfs here";
  const Job& job = job_for(Pass::encrypt);
  write_file(small_ / "a.txt", job.input);

  PausedRun run({"a.txt", "ew", kPhrase}, small_, "after-wipe", kNoExchange);
  ASSERT_TRUE(run.reached());
  fs::remove(small_ / "a.txt");
  const RunResult r = run.finish();

  expect_run(r, pass_output(Pass::encrypt, "a.txt", job.plain_size) +
                    "\na.txt no longer held the result once the old file was wiped\n"
                    "The result was written again to tempfile.001, readable by its owner "
                    "only.\n");
  EXPECT_EQ(entries(small_), std::vector<std::string>{"tempfile.001"});
  EXPECT_TRUE(read_file(small_ / "tempfile.001") == job.result);
}

}  // namespace
}  // namespace corvexan::cli
