// Runs stopped at a named point (the pause build): an interrupt in the middle
// of a batch, and runs of corvexan-batch and corvexan sharing a directory.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "batch/harness.hpp"

namespace corvexan::batch_test {
namespace {

using ::testing::HasSubstr;
using Names = std::vector<std::string>;

class Paused : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    if (kWindowsUnderWine) GTEST_SKIP() << "under wine: no pause build of the Windows binary";
    pf_ = phrase_file("quilt\n");
  }

  // The pause build, stopped the `nth` time it reaches `point`.
  // With `interrupt_after`, the paused thread interrupts the run itself once
  // it is let go, as Ctrl-C at that very point would.
  std::unique_ptr<test::Spawned> paused(std::vector<std::string> args, const std::string& point,
                                        int nth, bool interrupt_after = false) const {
    args.insert(args.begin(), pause_binary());
    const std::string at = point;
    const std::string n = std::to_string(nth);
    auto run = std::make_unique<test::Spawned>(args, dir_, [at, n, interrupt_after] {
      return setenv("CORVEXAN_TEST_PAUSE_AT", at.c_str(), 1) == 0 &&
             setenv("CORVEXAN_TEST_PAUSE_NTH", n.c_str(), 1) == 0 &&
             (!interrupt_after || setenv("CORVEXAN_TEST_INTERRUPT_AFTER", "1", 1) == 0);
    });
    EXPECT_TRUE(wait_stopped(run->pid())) << "the run did not reach " << point;
    return run;
  }

  std::string pf_;
};

// Interrupted while its second file is being written: the first is done,
// the second's temporary is gone, the third not started; it ends by SIGINT.
TEST_F(Paused, InterruptMidBatch) {
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "--in-place" : "beside");
    std::filesystem::remove_all(path("d"));
    std::vector<std::string> plain;
    for (int i = 1; i <= 3; ++i) {
      plain.push_back(test::random_bytes(200000, static_cast<unsigned>(i)));
      write_file(path("d") / ("f" + std::to_string(i)), plain.back());
    }
    std::vector<std::string> args{"encrypt", "-q", "-j", "1", "--phrase-file", pf_};
    if (in_place) args.push_back("--in-place");
    for (const char* f : {"d/f1", "d/f2", "d/f3"}) args.push_back(f);
    auto run = paused(args, "after-temporary", 2, true);
    // The three inputs, beside them the first's result, and the second's
    // temporary only where the system has no unnamed files (plain POSIX).
    EXPECT_EQ(tree(path("d")).size(), (in_place ? 3u : 4u) + (kPortableBuild ? 1u : 0u));
    ASSERT_EQ(kill(run->pid(), SIGCONT), 0);
    const Finished r = run->finish();
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_THAT(r.err, HasSubstr("d/f2: interrupted: it was left as it was"));
    EXPECT_THAT(r.err, HasSubstr("interrupted: 1 files done"));
    const std::string first = corvexan_result(plain[0], "e", "quilt");
    if (in_place) {
      EXPECT_EQ(tree(path("d")), (Names{"f1", "f2", "f3"}));
      EXPECT_EQ(read_file(path("d/f1")), first);
    } else {
      EXPECT_EQ(tree(path("d")), (Names{"f1", "f1.enc", "f2", "f3"}));
      EXPECT_EQ(read_file(path("d/f1.enc")), first);
    }
    EXPECT_EQ(read_file(path("d/f2")), plain[1]);
    EXPECT_EQ(read_file(path("d/f3")), plain[2]);
  }
}

// While one run holds its temporary in a directory, another corvexan-batch
// run (in place, whose temporaries take names for their exchange) and a corvexan run finish
// theirs in the same directory; then the first goes on.
TEST_F(Paused, RunsShareADirectory) {
  const std::string a = test::random_bytes(5000, 1);
  const std::string b = test::random_bytes(6000, 2);
  const std::string c = test::random_bytes(7000, 3);
  write_file(path("a.txt"), a);
  write_file(path("b.txt"), b);
  write_file(path("c.txt"), c);
  // In place, both runs' temporaries take names beside their inputs.
  auto first =
      paused({"encrypt", "-q", "--in-place", "--phrase-file", pf_, "a.txt"}, "after-temporary", 1);
  const Finished second = batch({"encrypt", "-q", "--in-place", "--phrase-file", pf_, "b.txt"});
  EXPECT_EQ(second.status, 0) << second.err;
  test::Spawned corvexan({corvexan_binary(), "c.txt", "e", "quilt"}, dir_);
  EXPECT_EQ(corvexan.finish().status, 255);
  ASSERT_EQ(kill(first->pid(), SIGCONT), 0);
  const Finished r = first->finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree(dir_).size(), 4u);
  EXPECT_EQ(read_file(path("a.txt")), corvexan_result(a, "e", "quilt"));
  EXPECT_EQ(read_file(path("b.txt")), corvexan_result(b, "e", "quilt"));
  EXPECT_EQ(read_file(path("c.enc")), corvexan_result(c, "e", "quilt"));
}

// --in-place goes through corvexan's placement: a change found there leaves
// the input as it was and drops the temporary; a result moved away from the
// input's name after the wipe is written again, and the error says where.
struct InPlaceRace {
  const char* name;
  const char* point;
  const char* action;  // a shell command run in the directory while paused
  const char* error;
  Names files;
  bool input_kept;  // else every file left holds the container
};

TEST_F(Paused, InPlaceRaces) {
  // Where the plain-POSIX build has no exchange, the input is wiped and its
  // name taken again before the result is renamed over it.
  const char* after_placed = kPortableBuild ? "after-rename" : "after-wipe";
  const std::vector<InPlaceRace> cases{
      {"input written",
       "before-in-place",
       "printf x >> d/f",
       "corvexan-batch: d/f: it changed or was replaced during the run; it was left as it was",
       {"f"},
       true},
      {"result moved",
       after_placed,
       "mv d/f d/moved",
       "corvexan-batch: d/f: the result was moved away from its name during the run; a copy of "
       "the result was written to d/tempfile.001",
       {"moved", "tempfile.001"},
       false},
  };
  const std::string plain = test::random_bytes(30000, 9);
  const std::string container = corvexan_result(plain, "e", "quilt");
  for (const InPlaceRace& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path("d"));
    write_file(path("d/f"), plain);
    auto run = paused({"encrypt", "-q", "--in-place", "--phrase-file", pf_, "d/f"}, c.point, 1);
    ASSERT_EQ(shell(c.action).status, 0);
    ASSERT_EQ(kill(run->pid(), SIGCONT), 0);
    const Finished r = run->finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.error));
    EXPECT_EQ(tree(path("d")), c.files);
    if (c.input_kept) {
      EXPECT_EQ(read_file(path("d/f")), plain + "x");
      continue;
    }
    for (const std::string& name : c.files) EXPECT_EQ(read_file(path("d") / name), container);
  }
}

}  // namespace
}  // namespace corvexan::batch_test
