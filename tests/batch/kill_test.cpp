// Runs killed with SIGKILL at each named point of encrypt and decrypt, in
// place and with -o, and at a fixed-seed random set of points and files:
// every file is then its original or its whole result, nothing half-written
// has a name but the run's own temporary pattern, and the next run reports
// such a leftover, never reads it as input, and (decrypt) wipes it.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "batch/harness.hpp"

namespace corvexan::batch_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

bool leftover_name(const std::string& name) {
  return name.find(".corvexan-batch-") != std::string::npos && name.ends_with(".tmp");
}

constexpr int kFiles = 3;

struct Kill {
  bool decrypt;
  bool in_place;
  std::string point;
  int nth;
};

std::string describe(const Kill& k) {
  return std::string(k.decrypt ? "decrypt" : "encrypt") + (k.in_place ? " --in-place" : " -o") +
         " killed at " + k.point + " #" + std::to_string(k.nth);
}

const char* const kPoints[] = {
    "after-temporary", "before-in-place", "before-exchange", "before-wipe",   "after-wipe",
    "before-unlink",   "before-replace",  "after-replace",   "before-rename", "after-rename"};

class Killed : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    if (kWindowsUnderWine) GTEST_SKIP() << "under wine: no pause build of the Windows binary";
    if (kPortableBuild) {
      GTEST_SKIP() << "the plain-POSIX build replaces in place by the wipe-first order, where a "
                      "kill between the wipe and the rename leaves the result in its temporary "
                      "alone";
    }
    pf_ = phrase_file("quilt\n");
    fs::permissions(pf_, fs::perms::owner_read);
    for (int i = 0; i < kFiles; ++i) {
      plain_.push_back(test::random_bytes(70000 + static_cast<std::size_t>(i) * 13,
                                          static_cast<unsigned>(i + 1)));
      container_.push_back(corvexan_result(plain_.back(), "e", "quilt"));
    }
  }

  std::vector<std::string> args(const Kill& k) const {
    std::vector<std::string> a{
        k.decrypt ? "decrypt" : "encrypt", "-q", "-j", "1", "--phrase-file", pf_, "-r"};
    if (k.in_place) {
      a.push_back("--in-place");
    } else {
      a.insert(a.end(), {"-o", "out"});
    }
    a.push_back("t");
    return a;
  }

  // Every name under the tree and the output: an original, a whole result or
  // (in the trees) a leftover of the run's pattern. Returns the leftovers.
  std::vector<std::string> check_files(const Kill& k) {
    std::vector<std::string> leftovers;
    const auto& before = k.decrypt ? container_ : plain_;
    const auto& after = k.decrypt ? plain_ : container_;
    for (const std::string& name : tree(path("t"))) {
      if (leftover_name(name)) {
        leftovers.push_back(name);
        continue;
      }
      const std::string bytes = read_file(path("t") / name);
      const int i = name[1] - '0';
      EXPECT_TRUE(bytes == before.at(static_cast<std::size_t>(i)) ||
                  (k.in_place && bytes == after.at(static_cast<std::size_t>(i))))
          << name << " is neither its original nor its whole result";
    }
    if (fs::exists(path("out"))) {
      for (const std::string& name : tree(path("out"))) {
        EXPECT_FALSE(leftover_name(name)) << name;
        const int i = name[1] - '0';
        EXPECT_EQ(read_file(path("out") / name), after.at(static_cast<std::size_t>(i))) << name;
      }
    }
    return leftovers;
  }

  // The run killed at `k`; false when it never got there.
  bool kill_at(const Kill& k) {
    fs::remove_all(path("t"));
    fs::remove_all(path("out"));
    const auto& inputs = k.decrypt ? container_ : plain_;
    for (int i = 0; i < kFiles; ++i) {
      write_file(path("t") / ("f" + std::to_string(i)), inputs[static_cast<std::size_t>(i)]);
    }
    std::vector<std::string> words = args(k);
    words.insert(words.begin(), pause_binary());
    const std::string at = k.point;
    const std::string n = std::to_string(k.nth);
    test::Spawned run(words, dir_, [at, n] {
      return setenv("CORVEXAN_TEST_PAUSE_AT", at.c_str(), 1) == 0 &&
             setenv("CORVEXAN_TEST_PAUSE_NTH", n.c_str(), 1) == 0;
    });
    const bool reached = stopped_or_ended(run.pid());
    const Finished r = run.kill_hard();
    if (!reached) {
      EXPECT_EQ(r.status, 0) << r.err;
      return false;
    }
    EXPECT_EQ(r.status, 128 + SIGKILL);
    return true;
  }

  // After the kill: the files as they must be, then the next run.
  void after_kill(const Kill& k) {
    const std::vector<std::string> leftovers = check_files(k);
    const Finished next = batch(args(k));
    for (const std::string& name : leftovers) {
      EXPECT_THAT(next.err,
                  HasSubstr("t/" + name +
                            ": skipped: a temporary left by a killed run of corvexan-batch (pid "));
      EXPECT_THAT(next.err, HasSubstr("never read as input"));
    }
    // No leftover became an input: its result would be beside it.
    for (const std::string& name : tree(path("t"))) {
      EXPECT_FALSE(leftover_name(name)) << name << " was not wiped";
      EXPECT_FALSE(name.find(".tmp.") != std::string::npos) << name;
    }
    if (fs::exists(path("out"))) {
      for (const std::string& name : tree(path("out"))) EXPECT_FALSE(leftover_name(name)) << name;
    }
    // Every file reached its result in one of the two runs.
    const auto& after = k.decrypt ? plain_ : container_;
    for (int i = 0; i < kFiles; ++i) {
      const fs::path p =
          k.in_place ? path("t") / ("f" + std::to_string(i))
                     : path("out") / ("f" + std::to_string(i) + (k.decrypt ? ".dec" : ".enc"));
      if (!k.in_place && !fs::exists(p)) continue;  // its result was whole already
      EXPECT_EQ(read_file(p), after[static_cast<std::size_t>(i)]) << p;
    }
  }

  std::string pf_;
  std::vector<std::string> plain_;
  std::vector<std::string> container_;
};

TEST_F(Killed, AtEveryPoint) {
  int reached = 0;
  for (const bool decrypt : {false, true}) {
    for (const bool in_place : {true, false}) {
      for (const char* point : kPoints) {
        const Kill k{decrypt, in_place, point, 2};
        SCOPED_TRACE(describe(k));
        if (!kill_at(k)) continue;
        ++reached;
        after_kill(k);
      }
    }
  }
  // In place passes at least its temporary, its placement and the exchange
  // or the replacement; -o its temporary.
  EXPECT_GE(reached, 2 * 4);
}

// A fixed-seed draw of points and files, so that a failure repeats.
TEST_F(Killed, AtRandomPoints) {
  std::mt19937 draw(20270104);
  for (int i = 0; i < 100; ++i) {
    const Kill k{draw() % 2 == 0, draw() % 2 == 0, kPoints[draw() % std::size(kPoints)],
                 static_cast<int>(1 + draw() % kFiles)};
    SCOPED_TRACE(describe(k));
    if (kill_at(k)) after_kill(k);
  }
}

}  // namespace
}  // namespace corvexan::batch_test
