// Faults during a run: the disk filling up, the process killed, the final
// rename failing, two runs racing for the temporary file. Whatever happens,
// the input survives byte for byte (or, in overwrite mode, its result does),
// nothing incomplete appears under a final name, and a failure is never
// reported as success. Also: the pass phrase leaves the process list.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "expected_output.hpp"
#include "harness.hpp"
#include "placement_support.hpp"
#include "spawn.hpp"

namespace corvexan::cli {
namespace {

using expected::kTemp;
const std::string kKey = "pass1234";
using expected::kFatalWrite;
using expected::kTempFileExists;

// Large enough that its progress dots overflow the spawned run's output pipe
// many times over, so the run stalls mid-pass until the test drains it.
constexpr std::size_t kLargeInput = std::size_t{8} << 20;

// `out` is `head`, then progress dots (no more than a whole pass prints),
// then `tail`: a pass that fails stops printing dots somewhere.
void expect_dots_between(const std::string& out, const std::string& head, std::uint64_t words,
                         const std::string& tail) {
  ASSERT_GE(out.size(), head.size() + tail.size()) << out;
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  const std::string middle = out.substr(head.size(), out.size() - head.size() - tail.size());
  EXPECT_EQ(middle.find_first_not_of('.'), std::string::npos) << middle;
  EXPECT_LE(middle.size(), dots_for_words(words).size());
}

RunOptions with_limit(unsigned long bytes, bool signal_default = false) {
  RunOptions options;
  options.file_size_limit = bytes;
  options.file_size_signal_default = signal_default;
  return options;
}

std::uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// --- Disk full / file too large while the result is written ---------------

struct WriteFailureCase {
  const char* name;
  std::size_t plain_bytes;
  const char* mode;
  // Bytes the process may write to a file; negative: that many below the
  // size of the complete result.
  long long limit;
  // SIGXFSZ at its default action, which ends a process at the limit unless
  // the process ignores it (as `ulimit -f` in a shell leaves it).
  bool signal_default = false;
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteFailure : public CliTest, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(WriteFailure, IsFatalAndLosesNothing) {
  const WriteFailureCase& c = GetParam();
  const bool decrypt = c.mode[0] == 'd';
  const std::string plain = random_bytes(c.plain_bytes, 11);
  write_file(path("a.txt"), plain);
  std::string input = "a.txt";
  if (decrypt) {
    ASSERT_EQ(run({"a.txt", "e", kKey}).status, 255);
    input = "a.enc";
  }
  const std::string before = read_file(path(input));
  const std::uint64_t result_bytes = decrypt ? plain.size() : container_size(plain.size());
  const auto limit = static_cast<unsigned long>(
      c.limit >= 0 ? c.limit : static_cast<long long>(result_bytes) + c.limit);
  const std::vector<std::string> inputs =
      decrypt ? std::vector<std::string>{"a.enc", "a.txt"} : std::vector<std::string>{"a.txt"};

  const RunResult r = run({input, c.mode, kKey}, with_limit(limit, c.signal_default));

  const std::string head = decrypt ? decoding_line(input) : encoding_line(input);
  const std::uint64_t words =
      decrypt ? words_of_container(before.size()) : words_of_plain(plain.size());
  expect_dots_between(r.out, head, words, kFatalWrite);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(path(input)), before) << "the input must survive a failed run";
  std::vector<std::string> with_temp = inputs;
  with_temp.push_back(kTemp);
  const auto left = files();
  EXPECT_TRUE(left == inputs || left == with_temp) << "no result under a final name";
  EXPECT_LE(size_of(path(kTemp)), limit);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, WriteFailure,
    ::testing::Values(
        WriteFailureCase{"NothingFits", 1000, "e", 0},
        WriteFailureCase{"LengthFieldCut", 1000, "e", 3},
        WriteFailureCase{"FirstBlock", 1000, "e", 4}, WriteFailureCase{"MidPass", 1000, "e", 500},
        WriteFailureCase{"LastBytes", 1000, "e", -1},
        WriteFailureCase{"OverwriteMidPass", 1000, "ew", 500},
        WriteFailureCase{"OverwriteLastBytes", 1000, "ew", -1},
        WriteFailureCase{"LargeFirstMegabyte", (3 << 20) + 5, "e", 1 << 20},
        WriteFailureCase{"LargeMidPass", (3 << 20) + 5, "e", (2 << 20) + 7},
        WriteFailureCase{"LargeLastBytes", (3 << 20) + 5, "e", -1},
        WriteFailureCase{"LargeOverwrite", (3 << 20) + 5, "ew", 2 << 20},
        WriteFailureCase{"DecodeNothingFits", 1000, "d", 0},
        WriteFailureCase{"DecodeMidPass", 1000, "d", 500},
        WriteFailureCase{"DecodeLastByte", 1000, "d", -1},
        WriteFailureCase{"DecodeOverwriteMidPass", 1000, "dw", 500},
        WriteFailureCase{"DecodeOverwriteLastByte", 1000, "dw", -1},
        // Several chunks in flight on their threads when the write fails.
        WriteFailureCase{"ManyChunksMidPass", (9 << 20) + 3, "e", (5 << 20) + 11},
        WriteFailureCase{"ManyChunksDecodeMidPass", (9 << 20) + 3, "d", (6 << 20) + 1},
        WriteFailureCase{"LargeDecodeLastByte", (3 << 20) + 5, "d", -1},
        WriteFailureCase{"LargeDecodeOverwrite", (3 << 20) + 5, "dw", 1 << 20},
        // The run ignores SIGXFSZ itself: the limit is a failed write.
        WriteFailureCase{"MidPassSignalDefault", 1000, "e", 500, true},
        WriteFailureCase{"LargeMidPassSignalDefault", (3 << 20) + 5, "e", (2 << 20) + 7, true},
        WriteFailureCase{"OverwriteSignalDefault", 1000, "ew", 500, true},
        WriteFailureCase{"DecodeMidPassSignalDefault", 1000, "d", 500, true}),
    [](const auto& p) { return std::string(p.param.name); });

// The limit is exact: a result that just fits is written in full.
class WriteLimit : public CliTest {};

TEST_F(WriteLimit, ResultThatJustFitsSucceeds) {
  const std::string plain = random_bytes(1000, 12);
  write_file(path("a.txt"), plain);
  const auto container = static_cast<unsigned long>(container_size(plain.size()));
  RunResult r = run({"a.txt", "e", kKey}, with_limit(container));
  EXPECT_EQ(r.out, encoding_line("a.txt") + dots_for_words(words_of_plain(1000)));
  EXPECT_EQ(files(), (std::vector<std::string>{"a.enc", "a.txt"}));
  EXPECT_EQ(size_of(path("a.enc")), container);

  r = run({"a.enc", "d", kKey}, with_limit(plain.size()));
  EXPECT_EQ(r.out, decoding_line("a.enc") + dots_for_words(words_of_plain(1000)));
  EXPECT_EQ(read_file(path("a.dec")), plain);
}

// --- Killed in the middle of a pass ---------------------------------------

// Spawned runs stall once their output pipe is full; these wait until one is
// inside its pass: the temporary file exists and data or dots are flowing.
// No more than 512 bytes of the output are read, so the run stalls well
// before the pass ends.
bool inside_pass(SpawnedRun& run, const fs::path& temp) {
  return fs::exists(temp) && (size_of(temp) > 4 || run.output_up_to(512).size() >= 512);
}

class KilledMidRun : public CliTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KilledMidRun, LeavesInputAndBlocksNextRunUntilTempfileMoved) {
  const std::string mode = GetParam();
  const std::string plain = random_bytes(kLargeInput, 21);
  write_file(path("a.txt"), plain);
  const std::vector<std::string> args{"a.txt", mode, kKey};
  {
    SpawnedRun victim(args, dir_);
    ASSERT_TRUE(wait_until([&] { return inside_pass(victim, path(kTemp)); }));
    const RunResult killed = victim.kill_hard();
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    expect_dots_between(killed.out, encoding_line("a.txt"), words_of_plain(plain.size()), "");
  }
  EXPECT_EQ(read_file(path("a.txt")), plain);
  EXPECT_EQ(files(), (std::vector<std::string>{"a.txt", kTemp}));
  const std::string partial = read_file(path(kTemp));
  EXPECT_LT(partial.size(), container_size(plain.size())) << "killed before the pass ended";

  RunResult r = run(args);
  EXPECT_EQ(r.out, kTempFileExists);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(files(), (std::vector<std::string>{"a.txt", kTemp}));
  EXPECT_EQ(read_file(path("a.txt")), plain);
  EXPECT_EQ(read_file(path(kTemp)), partial) << "an existing temporary file is never touched";

  fs::remove(path(kTemp));
  r = run(args);
  EXPECT_EQ(r.out, encoding_line("a.txt") + dots_for_words(words_of_plain(plain.size())));
  EXPECT_EQ(r.status, 255);
  const bool overwrite = mode == "ew";
  const std::string result = overwrite ? "a.txt" : "a.enc";
  EXPECT_EQ(files(), (overwrite ? std::vector<std::string>{"a.txt"}
                                : std::vector<std::string>{"a.enc", "a.txt"}));
  EXPECT_EQ(size_of(path(result)), container_size(plain.size()));
  r = run({result, overwrite ? "dw" : "d", kKey});
  EXPECT_EQ(read_file(path(overwrite ? "a.txt" : "a.dec")), plain);
}

INSTANTIATE_TEST_SUITE_P(Modes, KilledMidRun, ::testing::Values("e", "ew"));

// --- Overwrite mode whose final rename would fail ----------------------------

// A directory on another file system than the test's, or none.
class AcrossFileSystems : public CliTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (IsSkipped()) return;
    try {
      other_dir_ =
          std::make_unique<ScratchDir>("corvexan-fault-", "/dev/shm", fs::perms::owner_all);
    } catch (const std::exception&) {
      GTEST_SKIP() << "no /dev/shm to put the input on";
    }
    other_ = other_dir_->path();
    struct stat a {
    }, b{};
    if (stat(other_.c_str(), &a) != 0 || stat(dir_.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
      GTEST_SKIP() << "/dev/shm is on the same file system as " << dir_;
    }
  }
  std::unique_ptr<ScratchDir> other_dir_;
  fs::path other_;
};

// tempfile.$$$ in the current directory could never take the input's name, so
// the run refuses before the input is wiped or anything is created.
TEST_P(AcrossFileSystems, OverwriteRefusedBeforeTheWipe) {
  const bool decrypt = GetParam()[0] == 'd';
  const std::string plain = random_bytes(100000, 31);
  const fs::path input = other_ / "a.txt";
  if (decrypt) {
    write_file(path("a.txt"), plain);
    ASSERT_EQ(run({"a.txt", "e", kKey}).status, 255);
    fs::copy_file(path("a.enc"), input);
    fs::remove(path("a.enc"));
    fs::remove(path("a.txt"));
  } else {
    write_file(input, plain);
  }
  fs::permissions(input, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string before = read_file(input);

  const RunResult r = run({input.string(), GetParam(), kKey});

  EXPECT_EQ(r.out, expected::other_file_system(input.string()));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(files(), std::vector<std::string>{});
  EXPECT_EQ(read_file(input), before) << "the input was touched";
  if (!windows_target()) {  // no such bits there
    EXPECT_EQ(fs::status(input).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, AcrossFileSystems, ::testing::Values("ew", "dw"));

// --- The exchange refused --------------------------------------------------

struct ExchangeFault {
  const char* error;  // what renameat2 fails with
  std::string (*reason)(const std::string& name);
};

void PrintTo(const ExchangeFault& c, std::ostream* os) {
  *os << c.error;
}

const ExchangeFault kExchangeFaults[] = {
    {"EXDEV", expected::on_other_file_system},
    {"ENAMETOOLONG", expected::name_too_long},
    {"EPERM",
     [](const std::string&) { return expected::system_reason("Operation not permitted"); }},
};

class ExchangeRefused
    : public CliTest,
      public ::testing::WithParamInterface<std::tuple<ExchangeFault, const char*>> {};

// An exchange that fails does so before anything is wiped: the rename message
// with the line that says why, the input as it was with its own mode, and the
// result, never named, its owner's alone in tempfile.$$$.
TEST_P(ExchangeRefused, InputIntactAndTheReasonTold) {
  if (auto why = no_fault_build()) GTEST_SKIP() << *why;
  if (!placement::exchange_order()) GTEST_SKIP() << "this build has no exchange";
  const auto& [fault, mode] = GetParam();
  const bool decrypt = mode[0] == 'd';
  const std::string plain = random_bytes(5000, 33);
  write_file(path("a.txt"), plain);
  if (decrypt) {
    ASSERT_EQ(run({"a.txt", "e", kKey}).status, 255);
    fs::rename(path("a.enc"), path("a.txt"));
  }
  fs::permissions(path("a.txt"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string before = read_file(path("a.txt"));
  RunOptions options;
  options.fault_environment = {{"CORVEXAN_TEST_RENAME_FAULT", fault.error}};

  const RunResult r = run({"a.txt", mode, kKey}, options);

  const std::string head = decrypt ? decoding_line("a.txt") : encoding_line("a.txt");
  const std::uint64_t words =
      decrypt ? words_of_container(before.size()) : words_of_plain(plain.size());
  EXPECT_EQ(r.out, head + dots_for_words(words) + expected::rename_failed(fault.reason("a.txt")));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(files(), (std::vector<std::string>{"a.txt", kTemp}));
  EXPECT_TRUE(read_file(path("a.txt")) == before) << "the input was touched";
  EXPECT_EQ(permission_bits(path("a.txt")), 0640u) << "the input's mode was not given back";
  EXPECT_EQ(permission_bits(path(kTemp)), 0600u) << "a result never named is its owner's alone";
  if (decrypt) {
    EXPECT_TRUE(read_file(path(kTemp)) == plain);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, ExchangeRefused,
                         ::testing::Combine(::testing::ValuesIn(kExchangeFaults),
                                            ::testing::Values("ew", "dw")));

// --- Two runs at once in one directory ------------------------------------

class TwoRunsAtOnce : public CliTest, public ::testing::WithParamInterface<const char*> {};

// The first run stopped the moment tempfile.$$$ has its name, where a file
// made by its name would not be locked yet: the second finds it locked,
// says another run is writing it, and touches nothing. No other name was
// left by the way tempfile.$$$ came to be.
TEST_P(TwoRunsAtOnce, TheSecondFindsTheNewTemporaryHeld) {
  if (std::string(CORVEXAN_PAUSE_BINARY).empty()) {
    GTEST_SKIP() << "this target has no build that pauses at named points";
  }
  const std::string mode = GetParam();
  const std::string a = random_bytes(5000, 43);
  const std::string b = random_bytes(5000, 44);
  write_file(path("a.txt"), a);
  write_file(path("b.txt"), b);
  PausedRun first({"a.txt", mode, kKey}, dir_, "after-temporary");
  ASSERT_TRUE(first.reached());
  EXPECT_EQ(files(), (std::vector<std::string>{"a.txt", "b.txt", kTemp}));

  const RunResult second = run({"b.txt", mode, kKey});
  EXPECT_EQ(second.out, expected::kTempFileBusy);
  EXPECT_EQ(second.status, 255);
  EXPECT_EQ(read_file(path("b.txt")), b);

  const RunResult won = first.finish();
  EXPECT_EQ(won.out, encoding_line("a.txt") + dots_for_words(words_of_plain(a.size())));
  EXPECT_EQ(won.status, 255);
  const std::vector<std::string> left = mode == std::string("ew")
                                            ? std::vector<std::string>{"a.txt", "b.txt"}
                                            : std::vector<std::string>{"a.enc", "a.txt", "b.txt"};
  EXPECT_EQ(files(), left);
}

// Both start at once and each would stop itself once its pass is done: the
// one that made tempfile.$$$ stops there, the other is refused and ends.
TEST_P(TwoRunsAtOnce, ExactlyOneProceeds) {
  if (std::string(CORVEXAN_PAUSE_BINARY).empty()) {
    GTEST_SKIP() << "this target has no build that pauses at named points";
  }
  const std::string mode = GetParam();
  const std::string a = random_bytes(kLargeInput, 41);
  const std::string b = random_bytes(kLargeInput, 42);
  write_file(path("a.txt"), a);
  write_file(path("b.txt"), b);
  PausedRun first({"a.txt", mode, kKey}, dir_, "after-pass");
  PausedRun second({"b.txt", mode, kKey}, dir_, "after-pass");

  const bool first_won = first.reached();
  const bool second_won = second.reached();
  ASSERT_NE(first_won, second_won) << "not exactly one run got past tempfile.$$$";
  PausedRun& refused = first_won ? second : first;
  PausedRun& winner = first_won ? first : second;
  const std::string winner_name = first_won ? "a" : "b";
  const std::string& winner_plain = first_won ? a : b;
  const RunResult lost = refused.finish();
  EXPECT_EQ(lost.out, expected::kTempFileBusy);
  EXPECT_EQ(lost.status, 255);
  const RunResult won = winner.finish();
  EXPECT_EQ(won.out, encoding_line(winner_name + ".txt") +
                         dots_for_words(words_of_plain(winner_plain.size())));
  EXPECT_EQ(won.status, 255);

  const std::string loser_name = first_won ? "b" : "a";
  EXPECT_EQ(read_file(path(loser_name + ".txt")), first_won ? b : a);
  if (mode == "ew") {
    EXPECT_EQ(files(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(run({winner_name + ".txt", "dw", kKey}).status, 255);
    EXPECT_EQ(read_file(path(winner_name + ".txt")), winner_plain);
  } else {
    EXPECT_EQ(read_file(path(winner_name + ".txt")), winner_plain);
    std::vector<std::string> expected{"a.txt", "b.txt", winner_name + ".enc"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files(), expected);
    EXPECT_EQ(size_of(path(winner_name + ".enc")), container_size(winner_plain.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, TwoRunsAtOnce, ::testing::Values("e", "ew"));

// --- The pass phrase in the process list ----------------------------------

std::string read_cmdline(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PassPhraseHidden : public CliTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PassPhraseHidden, NotInCmdlineDuringThePass) {
  if (!emulator().empty()) {
    GTEST_SKIP() << "under an emulator, /proc shows the emulator's own arguments, which the "
                    "emulated program cannot reach";
  }
  const std::string phrase = GetParam();
  write_file(path("a.txt"), random_bytes(kLargeInput, 51));
  SpawnedRun run({"a.txt", "e", phrase}, dir_);
  ASSERT_TRUE(wait_until([&] { return inside_pass(run, path(kTemp)); }));
  const std::string cmdline = read_cmdline(run.pid());
  run.kill_hard();

  // The other arguments stay readable; nothing of the phrase is left.
  const std::string visible = corvexan_binary().string() + std::string("\0a.txt\0e\0", 9);
  ASSERT_GE(cmdline.size(), visible.size());
  EXPECT_EQ(cmdline.substr(0, visible.size()), visible);
  const std::string rest = cmdline.substr(visible.size());
  EXPECT_EQ(rest.find_first_of(phrase), std::string::npos) << rest;
}

INSTANTIATE_TEST_SUITE_P(Phrases, PassPhraseHidden,
                         ::testing::Values("PASS1234", "Q", "A-PHRASE-LONGER-THAN-EIGHT"));

}  // namespace
}  // namespace corvexan::cli
