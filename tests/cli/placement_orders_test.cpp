// Every order overwrite mode can take, stopped at each of its steps while
// someone replaces, removes, swaps back or writes to the files around it:
// the exchange of two names; the rename over the input's name (where the
// exchange is refused, forced by the fault-hook build); and the wipe first,
// with the freed name taken at once (where a replaced file is not known to
// stay open: the fault-hook build makes every file system look like an
// unknown FUSE server). Nothing is lost, no stranger's file is touched, a run
// that did not place its result says so, every copy the run wrote again
// (tempfile.NNN) holds exactly the bytes it stands for, and no plain text is
// readable by others.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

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
enum class Attack { none, remove_temp, replace_temp, swap_back, change_temp, replace_name };

void PrintTo(Attack a, std::ostream* os) {
  static const std::map<Attack, const char*> names = {{Attack::none, "none"},
                                                      {Attack::remove_temp, "remove_temp"},
                                                      {Attack::replace_temp, "replace_temp"},
                                                      {Attack::swap_back, "swap_back"},
                                                      {Attack::change_temp, "change_temp"},
                                                      {Attack::replace_name, "replace_name"}};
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
                                         Attack::replace_name),
                       ::testing::Values(Pass::encrypt, Pass::decrypt)));

}  // namespace
}  // namespace corvexan::cli
