// What other processes do while a run is in its pass: a second run in the
// same directory or on the same input, the names tempfile.$$$ and the input
// changed under it, interrupts at several points, and a witness link made
// mid-run to watch the wipe. Each run is stopped with SIGSTOP once it is far
// enough (or stops itself at a named point of placement, in the pause build),
// acted upon, and resumed with SIGCONT.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <ostream>

#include "expected_output.hpp"
#include "harness.hpp"
#include "placement_support.hpp"
#include "spawn.hpp"

namespace corvexan::cli {
namespace {

using expected::kTemp;
using Files = std::vector<std::string>;
const std::string kKey = "live";

// Large enough that its progress dots overflow the spawned run's output pipe
// many times over, so the run cannot finish while the test is not reading.
constexpr std::size_t kLargeInput = std::size_t{8} << 20;

std::string full_output(const std::string& mode, const std::string& file, std::uint64_t plain) {
  return (mode[0] == 'e' ? encoding_line(file) : decoding_line(file)) +
         dots_for_words(words_of_plain(plain));
}

using placement::input_changed;
using placement::result_rescued;
using placement::temp_replaced;

// Stops the run; true when it was still running, false when it had ended.
bool stop(SpawnedRun& run) {
  if (::kill(run.pid(), SIGSTOP) != 0) return false;
  char state = 'R';
  EXPECT_TRUE(wait_until([&] {
    state = process_state(run.pid());
    return state == 'T' || state == 'Z' || state == 'X';
  }));
  return state == 'T';
}

void resume(SpawnedRun& run) {
  ASSERT_EQ(::kill(run.pid(), SIGCONT), 0);
}

// Reading the output as it comes lets the pass go on; true once `done` holds.
template <class Predicate>
bool drain_until(SpawnedRun& run, Predicate done) {
  return wait_until([&] {
    (void)run.output();
    return done();
  });
}

std::uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// The input's own file, held open from before the run: it shows the wipe
// wherever the file's name has gone meanwhile.
class InputWatch {
 public:
  explicit InputWatch(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << p;
  }
  ~InputWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  InputWatch(const InputWatch&) = delete;
  InputWatch& operator=(const InputWatch&) = delete;

  bool starts_with_zero_character() const {
    char c = 0;
    return ::pread(fd_, &c, 1, 0) == 1 && c == '0';
  }
  std::string contents() const {
    std::string bytes;
    std::array<char, 65536> chunk{};
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_, chunk.data(), chunk.size(), at);
      if (n <= 0) return bytes;
      bytes.append(chunk.data(), static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  int fd_;
};

class LiveRun : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    plain_ = random_bytes(kLargeInput, 91);
    write_file(path("a.txt"), plain_);
  }

  // Starts `mode` on a.txt and stops it once tempfile.$$$ exists.
  std::unique_ptr<SpawnedRun> start_and_stop(const std::string& mode) {
    auto run = std::make_unique<SpawnedRun>(std::vector<std::string>{"a.txt", mode, kKey}, dir_);
    // Locked, not only there: where the file is made by name and then locked,
    // a run stopped in between would look like one left from an earlier run.
    EXPECT_TRUE(wait_until([&] { return locked_by_another(path(kTemp)); }));
    EXPECT_TRUE(stop(*run)) << "the run ended before it could be stopped";
    return run;
  }

  // The result under `name` decrypts back to the original.
  void expect_decrypts(const std::string& name, bool in_place) {
    const RunResult r = run({name, in_place ? "dw" : "d", kKey});
    EXPECT_EQ(r.out, full_output("d", name, plain_.size()));
    const fs::path back = in_place ? path(name) : path(fs::path(name).stem().string() + ".dec");
    EXPECT_TRUE(read_file(back) == plain_) << "the result does not decrypt to the original";
    if (!in_place) fs::remove(back);
  }

  std::string plain_;
};

// --- A live run's locks -----------------------------------------------------

class LiveLocks : public LiveRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(LiveLocks, SecondRunsAreRefusedAndTheFirstCompletes) {
  const std::string mode = GetParam();
  const std::string other = random_bytes(5000, 92);
  write_file(path("b.txt"), other);
  fs::create_directory(path("elsewhere"));
  auto first = start_and_stop(mode);

  // Same directory, another input: tempfile.$$$ is live.
  RunResult r = run({"b.txt", mode, kKey});
  EXPECT_EQ(r.out, expected::kTempFileBusy);
  EXPECT_EQ(r.status, 255);
  // Another directory, the same input: the input is locked.
  RunOptions elsewhere;
  elsewhere.cwd = path("elsewhere");
  r = run({"../a.txt", mode, kKey}, elsewhere);
  EXPECT_EQ(r.out, "\nFile ../a.txt is being processed by another run\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(entries(path("elsewhere")), Files{}) << "nothing is created before the refusal";
  EXPECT_TRUE(read_file(path("a.txt")) == plain_);
  EXPECT_EQ(read_file(path("b.txt")), other);

  resume(*first);
  const RunResult done = first->finish();
  EXPECT_EQ(done.out, full_output(mode, "a.txt", plain_.size()));
  EXPECT_EQ(done.status, 255);
  const bool in_place = mode == "ew";
  EXPECT_EQ(files(), in_place ? (Files{"a.txt", "b.txt", "elsewhere"})
                              : (Files{"a.enc", "a.txt", "b.txt", "elsewhere"}));
  EXPECT_EQ(read_file(path("b.txt")), other);
  expect_decrypts(in_place ? "a.txt" : "a.enc", in_place);
}

INSTANTIATE_TEST_SUITE_P(Modes, LiveLocks, ::testing::Values("e", "ew"));

// --- Names changed mid-pass ---------------------------------------------------

// What is done to the names while the run is stopped; returns the message.
struct NameChange {
  const char* label;
  bool about_temp;  // the message is the one about tempfile.$$$
  void (*act)(const fs::path& dir, const fs::path& outside);
};

void PrintTo(const NameChange& c, std::ostream* os) {
  *os << c.label;
}

const NameChange kNameChanges[] = {
    {"temp_removed", true, [](const fs::path& dir, const fs::path&) { fs::remove(dir / kTemp); }},
    {"temp_replaced", true,
     [](const fs::path& dir, const fs::path&) {
       fs::remove(dir / kTemp);
       write_file(dir / kTemp, "someone else's");
     }},
    {"input_replaced_by_file", false,
     [](const fs::path& dir, const fs::path&) {
       fs::rename(dir / "a.txt", dir / "moved.txt");
       write_file(dir / "a.txt", "saved over it");
     }},
    {"input_replaced_by_symlink", false,
     [](const fs::path& dir, const fs::path& outside) {
       fs::rename(dir / "a.txt", dir / "moved.txt");
       fs::create_symlink(outside / "precious", dir / "a.txt");
     }},
    {"input_appended_to", false,
     [](const fs::path& dir, const fs::path&) {
       std::ofstream(dir / "a.txt", std::ios::binary | std::ios::app) << "more";
     }},
};

class NamesChanged : public LiveRun,
                     public ::testing::WithParamInterface<std::tuple<NameChange, const char*>> {
 protected:
  void SetUp() override {
    LiveRun::SetUp();
    outside_ = outside_dir_.path();
    write_file(outside_ / "precious", "not to be wiped\n");
  }
  ScratchDir outside_dir_{"corvexan-outside-", fs::temp_directory_path(), fs::perms::owner_all};
  fs::path outside_;
};

TEST_P(NamesChanged, NothingIsWipedDeletedOrRenamed) {
  const auto& [change, mode] = GetParam();
  auto victim = start_and_stop(mode);
  change.act(dir_, outside_);
  const Files changed = files();
  const std::string at_input = fs::is_symlink(path("a.txt")) ? "" : read_file(path("a.txt"));
  const std::string at_temp = fs::exists(path(kTemp)) ? read_file(path(kTemp)) : "";
  resume(*victim);
  const RunResult r = victim->finish();

  // tempfile.$$$ lost the result, which the run still held: written again.
  const std::string message = change.about_temp
                                  ? temp_replaced("a.txt") + result_rescued("tempfile.001")
                                  : input_changed("a.txt");
  EXPECT_EQ(r.out, full_output(mode, "a.txt", plain_.size()) + message);
  EXPECT_EQ(r.status, 255);
  Files expected = changed;
  if (!change.about_temp) {
    EXPECT_EQ(size_of(path(kTemp)), container_size(plain_.size())) << "the result is kept";
  } else {
    EXPECT_EQ(fs::exists(path(kTemp)) ? read_file(path(kTemp)) : "", at_temp);
    expected.push_back("tempfile.001");
    std::sort(expected.begin(), expected.end());
  }
  EXPECT_EQ(files(), expected) << "nothing deleted or renamed";
  if (change.about_temp) {
    if (!windows_target()) {  // no such bits there
      EXPECT_EQ(permission_bits(path("tempfile.001")), 0600u);
    }
    fs::remove(path(kTemp));  // someone else's, in the way of the run that decrypts
    expect_decrypts("tempfile.001", false);
  }
  if (!fs::is_symlink(path("a.txt"))) {
    EXPECT_TRUE(read_file(path("a.txt")) == at_input);
  }
  if (fs::exists(path("moved.txt"))) {
    EXPECT_TRUE(read_file(path("moved.txt")) == plain_);
  }
  EXPECT_EQ(read_file(outside_ / "precious"), "not to be wiped\n");
  EXPECT_EQ(entries(outside_), Files{"precious"});
}

INSTANTIATE_TEST_SUITE_P(Changes, NamesChanged,
                         ::testing::Combine(::testing::ValuesIn(kNameChanges),
                                            ::testing::Values("e", "ew")),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).label) + "_" +
                                  std::get<1>(p.param);
                         });

// --- Interrupts -----------------------------------------------------------------

enum class Point { temp_created, mid_pass, wipe };

struct InterruptCase {
  int sig;
  const char* mode;
  Point point;
};

void PrintTo(const InterruptCase& c, std::ostream* os) {
  *os << strsignal(c.sig) << " " << c.mode << " " << static_cast<int>(c.point);
}

class Interrupted : public LiveRun, public ::testing::WithParamInterface<InterruptCase> {};

// Afterwards either the input is intact and there is no tempfile.$$$, or the
// result has its final name and there is no tempfile.$$$ either.
TEST_P(Interrupted, InputIntactOrResultPlaced) {
  const InterruptCase c = GetParam();
  const std::string mode = c.mode;
  const bool in_place = mode == "ew";
  if (!emulator().empty() && c.point == Point::wipe && !in_place) {
    GTEST_SKIP() << "an emulator hands a signal to the program it runs only at its own points, "
                    "so a run stopped while it exits may never see it";
  }
  const InputWatch input(path("a.txt"));
  SpawnedRun victim({"a.txt", mode, kKey}, dir_);
  ASSERT_TRUE(wait_until([&] { return fs::exists(path(kTemp)); }));
  if (c.point == Point::mid_pass) {
    // A quarter of the output, not a byte more, then it is no longer read:
    // the pass prints each chunk's dots before it ends, and the pipe and
    // stdout's buffer hold far fewer than the rest, so it stalls mid-pass
    // whatever the machine's speed.
    const std::size_t quarter = full_output(mode, "a.txt", plain_.size()).size() / 4;
    ASSERT_TRUE(wait_until([&] { return victim.output_up_to(quarter).size() == quarter; }));
  } else if (c.point == Point::wipe) {
    // Without "w" nothing is wiped: the signal comes once the pass is over.
    ASSERT_TRUE(drain_until(victim, [&] {
      return in_place ? input.starts_with_zero_character()
                      : victim.output().size() == full_output(mode, "a.txt", plain_.size()).size();
    }));
  }
  const bool alive = stop(victim);
  ASSERT_EQ(::kill(victim.pid(), c.sig), 0);
  resume(victim);
  const RunResult r = victim.finish();

  if (alive) {
    EXPECT_EQ(r.status, 128 + c.sig) << "ends by the signal";
  }
  // What was printed before the signal, a buffer's worth at a time. A signal
  // that ends the pass adds its notice, written at once; the one write of
  // stdout's buffer that may have been under way by then can still follow it,
  // but nothing after that.
  const std::string full = full_output(mode, "a.txt", plain_.size());
  std::string printed = r.out;
  if (alive && c.point != Point::wipe) {
    const std::string notice = "\nInterrupted: a.txt was left as it was\n";
    const std::size_t at = r.out.find(notice);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string after = r.out.substr(at + notice.size());
    EXPECT_EQ(after.find_first_not_of('.'), std::string::npos) << after;
    EXPECT_LE(after.size(), 512u) << "more than one write of stdout's buffer";
    printed = r.out.substr(0, at) + after;
  }
  EXPECT_TRUE(full.compare(0, printed.size(), printed) == 0) << r.out;
  const std::string result = in_place ? "a.txt" : "a.enc";
  const bool placed = in_place ? size_of(path("a.txt")) == container_size(plain_.size())
                               : fs::exists(path("a.enc"));
  if (c.point != Point::wipe) {
    EXPECT_FALSE(placed) << "interrupted before the input was touched";
  }
  if (placed) {
    EXPECT_EQ(files(), in_place ? Files{"a.txt"} : (Files{"a.enc", "a.txt"}));
    expect_decrypts(result, in_place);
  } else {
    EXPECT_EQ(files(), Files{"a.txt"});
  }
  if (!in_place || !placed) {
    EXPECT_TRUE(read_file(path("a.txt")) == plain_) << "input changed";
  }
}

std::string case_name(const InterruptCase& c) {
  const char* point = c.point == Point::temp_created ? "TempCreated"
                      : c.point == Point::mid_pass   ? "MidPass"
                                                     : "Wipe";
  return std::string(sigabbrev_np(c.sig)) + "_" + c.mode + "_" + point;
}

std::vector<InterruptCase> interrupt_cases() {
  std::vector<InterruptCase> cases;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (const char* mode : {"e", "ew"}) {
      for (Point p : {Point::temp_created, Point::mid_pass, Point::wipe}) {
        cases.push_back({sig, mode, p});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Points, Interrupted, ::testing::ValuesIn(interrupt_cases()),
                         [](const auto& p) { return case_name(p.param); });

// --- Interrupts held through placement, each sent at one named moment ----------

struct HeldCase {
  int sig;
  const char* mode;
  const char* point;
};

void PrintTo(const HeldCase& c, std::ostream* os) {
  *os << sigabbrev_np(c.sig) << " " << c.mode << " " << c.point;
}

// Why `c` cannot be made in this build, if it cannot: overwrite mode takes one
// of two orders, each with its own points.
std::optional<std::string> held_case_blocker(const HeldCase& c) {
  const std::string point = c.point;
  if (std::string(c.mode) == "e" || point == "before-wipe") return std::nullopt;
  const bool exchange = placement::exchange_order();
  if (point == "before-exchange" && !exchange) {
    return "overwrite mode here wipes, deletes and renames: there is no exchange";
  }
  if (point == "before-rename" && exchange) {
    return "overwrite mode here gives the result the input's name by an exchange, not a rename";
  }
  return std::nullopt;
}

class InterruptHeld : public CliTest, public ::testing::WithParamInterface<HeldCase> {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (std::string(CORVEXAN_PAUSE_BINARY).empty()) {
      GTEST_SKIP() << "this target has no build that pauses at named points";
    }
  }
};

// The signal reaches the run stopped at the point and is held until
// placement is over: everything is where a run without it leaves it, the
// output is that of such a run, and only then does the signal end the run.
TEST_P(InterruptHeld, PlacementCompletesThenTheSignalEndsTheRun) {
  const HeldCase c = GetParam();
  if (auto why = held_case_blocker(c)) GTEST_SKIP() << *why;
  const bool in_place = std::string(c.mode) == "ew";
  const placement::Job job =
      placement::make_job(placement::Pass::encrypt, random_bytes(300000, 93));
  write_file(path("a.txt"), job.input);
  placement::set_mode(path("a.txt"), 0640);
  const InputWatch input(path("a.txt"));

  PausedRun victim({"a.txt", c.mode, placement::kPhrase}, dir_, c.point);
  ASSERT_TRUE(victim.reached()) << "the run never got to " << c.point;
  ASSERT_EQ(::kill(victim.pid(), c.sig), 0);
  const RunResult r = victim.finish();

  EXPECT_EQ(r.out, full_output(c.mode, "a.txt", job.plain_size));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 128 + c.sig) << "ends by the signal";
  const std::string result = in_place ? "a.txt" : "a.enc";
  EXPECT_EQ(files(), in_place ? Files{"a.txt"} : (Files{"a.enc", "a.txt"}));
  EXPECT_TRUE(read_file(path(result)) == job.result) << "the result is not in place";
  EXPECT_EQ(permission_bits(path(result)), 0640u) << "the result lacks the input's mode";
  if (in_place) {
    EXPECT_TRUE(input.contents() == std::string(job.input.size(), '0')) << "not wiped";
  } else {
    EXPECT_TRUE(read_file(path("a.txt")) == job.input) << "input changed";
  }
}

std::vector<HeldCase> held_cases() {
  std::vector<HeldCase> cases;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (const char* point : {"before-exchange", "before-wipe", "before-unlink", "before-rename"}) {
      cases.push_back({sig, "ew", point});
    }
    cases.push_back({sig, "e", "before-rename"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Points, InterruptHeld, ::testing::ValuesIn(held_cases()),
                         [](const auto& p) {
                           std::string point = p.param.point;
                           for (char& ch : point) {
                             if (ch == '-') ch = '_';
                           }
                           return std::string(sigabbrev_np(p.param.sig)) + "_" + p.param.mode +
                                  "_" + point;
                         });

// --- The wipe, watched through the input's file held open ------------------------

class WipeWitness : public LiveRun, public ::testing::WithParamInterface<const char*> {};

// A second link would now keep the run from wiping; a descriptor opened
// before the run reads what became of the input's own file.
TEST_P(WipeWitness, EveryByteBecomesTheCharacterZero) {
  const bool decrypt = GetParam()[0] == 'd';
  std::string before = plain_;
  if (decrypt) {
    ASSERT_EQ(run({"a.txt", "ew", kKey}).status, 255);
    before = read_file(path("a.txt"));
  }
  const InputWatch witness(path("a.txt"));
  const RunResult r = run({"a.txt", GetParam(), kKey});

  EXPECT_EQ(r.out, full_output(GetParam(), "a.txt", plain_.size()));
  EXPECT_EQ(files(), Files{"a.txt"});
  EXPECT_TRUE(witness.contents() == std::string(before.size(), '0')) << "wipe wrong";
  if (decrypt) {
    EXPECT_TRUE(read_file(path("a.txt")) == plain_);
  } else {
    EXPECT_EQ(size_of(path("a.txt")), container_size(plain_.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, WipeWitness, ::testing::Values("ew", "dw"));

}  // namespace
}  // namespace corvexan::cli
