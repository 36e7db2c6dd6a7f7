// The run's own safety, whatever state it is started in: closed standard
// descriptors never let a message reach a file, a standard output nobody
// reads never stops the work, no core file or other process of the same user
// sees the process's memory, and the working key is gone before placement.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "expected_output.hpp"
#include "harness.hpp"
#include "idea/idea.hpp"
#include "oracle.hpp"
#include "spawn.hpp"
#include "support/memory_scan.hpp"

namespace corvexan::cli {
namespace {

using expected::kTemp;
using expected::name_taken;
using expected::rename_failed;
using expected::working_key;
const std::string kKey = "quilt";

std::string proc_file(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The one-letter state of /proc/PID/stat, after the parenthesised name.
char process_state(pid_t pid) {
  const std::string stat = proc_file(pid, "stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Stops a spawned run for inspection, and lets it go on when it goes out of scope.
class Stopped {
 public:
  explicit Stopped(pid_t pid) : pid_(pid) {
    stopped_ = ::kill(pid_, SIGSTOP) == 0 &&
               wait_until([&] { return process_state(pid_) == 't' || process_state(pid_) == 'T'; });
  }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;
  ~Stopped() { ::kill(pid_, SIGCONT); }
  bool ok() const { return stopped_; }

 private:
  pid_t pid_;
  bool stopped_ = false;
};

// --- Closed standard descriptors ------------------------------------------

struct ClosedCase {
  const char* name;
  std::vector<int> closed;
  bool overwrite;
};

void PrintTo(const ClosedCase& c, std::ostream* os) {
  *os << c.name;
}

class ClosedDescriptors : public CliTest, public ::testing::WithParamInterface<ClosedCase> {};

// Large enough that the dots flush several times during the pass.
constexpr std::size_t kClosedInput = (5u << 20) + 3;

TEST_P(ClosedDescriptors, RunNeitherChangesTheInputNorItsResult) {
  const ClosedCase& c = GetParam();
  const std::string plain = random_bytes(kClosedInput, 7);
  write_file(path("big.txt"), plain);
  RunOptions closed;
  closed.closed_descriptors = c.closed;
  const bool quiet = std::find(c.closed.begin(), c.closed.end(), 1) != c.closed.end();
  const std::string dots = dots_for_words(words_of_plain(plain.size()));

  RunResult r = run({"big.txt", c.overwrite ? "ew" : "e", kKey}, closed);
  EXPECT_EQ(r.out, quiet ? "" : encoding_line("big.txt") + dots);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 255);
  const std::string container_name = c.overwrite ? "big.txt" : "big.enc";
  const std::string container = read_file(path(container_name));
  expect_container_of(container, plain, working_key(kKey));
  if (!c.overwrite) {
    EXPECT_TRUE(same_bytes(read_file(path("big.txt")), plain))
        << "nothing was written into the input";
    EXPECT_EQ(files(), (std::vector<std::string>{"big.enc", "big.txt"}));
  }

  // Decrypted under the same closed descriptors, and once more normally.
  r = run({container_name, c.overwrite ? "dw" : "d", kKey}, closed);
  EXPECT_EQ(r.out, quiet ? "" : decoding_line(container_name) + dots);
  EXPECT_EQ(r.status, 255);
  const std::string plain_name = c.overwrite ? "big.txt" : "big.dec";
  EXPECT_TRUE(same_bytes(read_file(path(plain_name)), plain))
      << "the container decrypts to the input";
  if (c.overwrite) {
    EXPECT_EQ(files(), std::vector<std::string>{"big.txt"});
    return;
  }
  EXPECT_TRUE(same_bytes(read_file(path("big.enc")), container))
      << "nothing was written into the container";
  fs::remove(path("big.dec"));
  r = run({"big.enc", "d", kKey});
  EXPECT_TRUE(same_bytes(read_file(path("big.dec")), plain));
}

const ClosedCase kClosedCases[] = {
    {"Stdout", {1}, false},
    {"StdinAndStdout", {0, 1}, false},
    {"Stderr", {2}, false},
    {"Stdin", {0}, false},
    {"AllThree", {0, 1, 2}, false},
    {"StdoutOverwriting", {1}, true},
    {"AllThreeOverwriting", {0, 1, 2}, true},
};

INSTANTIATE_TEST_SUITE_P(Sets, ClosedDescriptors, ::testing::ValuesIn(kClosedCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Standard output that nobody reads ------------------------------------

class UnreadOutput : public CliTest, public ::testing::WithParamInterface<bool> {};

// Some 4100 dots: eight full 512-byte blocks of standard output.
constexpr std::size_t kUnreadInput = (2u << 20) + 5;

TEST_P(UnreadOutput, PassCompletesAndResultIsPlaced) {
  const bool overwrite = GetParam();
  const std::string plain = random_bytes(kUnreadInput, 11);
  write_file(path("a.txt"), plain);
  RunOptions unread;
  unread.stdout_unread = true;

  RunResult r = run({"a.txt", overwrite ? "ew" : "e", kKey}, unread);
  EXPECT_EQ(r.status, 255) << "not ended by SIGPIPE";
  EXPECT_EQ(r.err, "");
  const std::string container_name = overwrite ? "a.txt" : "a.enc";
  EXPECT_EQ(files(), (overwrite ? std::vector<std::string>{"a.txt"}
                                : std::vector<std::string>{"a.enc", "a.txt"}));
  expect_container_of(read_file(path(container_name)), plain, working_key(kKey));

  r = run({container_name, overwrite ? "dw" : "d", kKey}, unread);
  EXPECT_EQ(r.status, 255) << "not ended by SIGPIPE";
  const std::string plain_name = overwrite ? "a.txt" : "a.dec";
  EXPECT_EQ(files(), (overwrite ? std::vector<std::string>{"a.txt"}
                                : std::vector<std::string>{"a.dec", "a.enc", "a.txt"}));
  EXPECT_TRUE(same_bytes(read_file(path(plain_name)), plain));
}

INSTANTIATE_TEST_SUITE_P(Modes, UnreadOutput, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Overwrite" : "Beside"; });

// --- Core dumps -----------------------------------------------------------

constexpr std::size_t kStallingInput = 5u << 20;

// Started with core dumps allowed; stalls in its pass on its full output pipe.
RunOptions cores_allowed(std::optional<uid_t> uid = std::nullopt) {
  RunOptions options;
  options.core_limit = RLIM_INFINITY;
  options.uid = uid;
  return options;
}

// No more than 512 bytes of the output are read, so the run stalls well
// before its pass ends.
bool inside_pass(SpawnedRun& run, const fs::path& temp) {
  return fs::exists(temp) && run.output_up_to(512).size() >= 512;
}

// Soft and hard core limit from /proc/PID/limits.
std::string core_limits(pid_t pid) {
  std::istringstream limits(proc_file(pid, "limits"));
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max core file size", 0) != 0) continue;
    std::istringstream fields(line.substr(std::strlen("Max core file size")));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft + " " + hard;
  }
  return "(no core line)";
}

// Whether a process of this user may open the target's memory.
bool memory_opens_for(uid_t uid, pid_t target) {
  const std::string mem = "/proc/" + std::to_string(target) + "/mem";
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
    _exit(open(mem.c_str(), O_RDONLY) >= 0 ? 0 : 1);
  }
  if (child < 0) throw std::runtime_error("fork");
  const int status = test::wait_for_exit(child);
  EXPECT_TRUE(status == 0 || status == 1) << "could not become " << uid;
  return status == 0;
}

class CoreDumps : public CliTest {
 protected:
  void start_large_input(uid_t owner) {
    write_file(path("a.txt"), random_bytes(kStallingInput, 13));
    ASSERT_EQ(chown(path("a.txt").c_str(), owner, owner), 0);
  }
};

constexpr uid_t kNobody = 65534;

TEST_F(CoreDumps, LimitIsZeroDuringThePass) {
  start_large_input(geteuid());
  SpawnedRun run({"a.txt", "e", kKey}, dir_, cores_allowed());
  ASSERT_TRUE(wait_until([&] { return inside_pass(run, path(kTemp)); }));
  const Stopped stopped(run.pid());
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(core_limits(run.pid()), "0 0");
}

TEST_F(CoreDumps, AnotherUsersRunIsNotDumpable) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: changing user (runs as uid 65534)";
  start_large_input(kNobody);
  SpawnedRun run({"a.txt", "e", kKey}, dir_, cores_allowed(kNobody));
  ASSERT_TRUE(wait_until([&] { return inside_pass(run, path(kTemp)); }));
  const Stopped stopped(run.pid());
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(core_limits(run.pid()), "0 0");
#ifdef CORVEXAN_PORTABLE
  GTEST_SKIP() << "the plain-POSIX build has no prctl(PR_SET_DUMPABLE): only the core limit holds";
#endif
  struct stat mem {};
  ASSERT_EQ(stat(("/proc/" + std::to_string(run.pid()) + "/mem").c_str(), &mem), 0);
  EXPECT_EQ(mem.st_uid, 0u) << "the memory of a dumpable process belongs to its user";
  EXPECT_FALSE(memory_opens_for(kNobody, run.pid())) << "the same user can read its memory";
}

// Whether the machine's core pattern names a plain file, which the kernel
// writes into the crashing process's working directory.
bool cores_land_in_working_directory() {
  std::string pattern = read_file("/proc/sys/kernel/core_pattern");
  if (!pattern.empty() && pattern.back() == '\n') pattern.pop_back();
  return !pattern.empty() && pattern[0] != '|' && pattern.find('/') == std::string::npos;
}

TEST_F(CoreDumps, CrashMidPassLeavesNoCoreFile) {
  if (!cores_land_in_working_directory()) {
    GTEST_SKIP() << "needs a core pattern that writes into the working directory (setting one "
                    "needs root)";
  }
  start_large_input(geteuid());
  SpawnedRun run({"a.txt", "e", kKey}, dir_, cores_allowed());
  ASSERT_TRUE(wait_until([&] { return inside_pass(run, path(kTemp)); }));
  ASSERT_EQ(::kill(run.pid(), SIGABRT), 0);
  EXPECT_EQ(run.finish().status, 128 + SIGABRT);
  EXPECT_EQ(files(), (std::vector<std::string>{"a.txt", kTemp}));
}

// Stopped right after the program's first constructor, with core dumps
// allowed: core dumps are off already, and the SIGQUIT that then ends it,
// whose default action is a core dump, leaves no core file. Run as the
// test's user and as another (true).
class CoreDumpsFromStart : public CliTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CoreDumpsFromStart, OffBeforeStaticInitialisation) {
  if (!emulator().empty()) {
    GTEST_SKIP() << "under an emulator, the limits and the dumpable flag are the emulator's";
  }
  const std::optional<uid_t> uid = GetParam() ? std::optional<uid_t>{kNobody} : std::nullopt;
  if (uid && geteuid() != 0) GTEST_SKIP() << "needs root: changing user (runs as uid 65534)";
  RunOptions options = cores_allowed(uid);
  options.stopped_at_start = true;
  SpawnedRun run({"a.txt", "e", kKey}, dir_, options);
  ASSERT_TRUE(wait_until([&] { return process_state(run.pid()) == 'T'; }))
      << "the run did not stop at its start";
  EXPECT_EQ(core_limits(run.pid()), "0 0");
#ifndef CORVEXAN_PORTABLE
  if (uid) {
    EXPECT_FALSE(memory_opens_for(*uid, run.pid())) << "the same user can read its memory";
  }
#endif
  ASSERT_EQ(::kill(run.pid(), SIGQUIT), 0);
  ASSERT_EQ(::kill(run.pid(), SIGCONT), 0);
  const RunResult r = run.finish();
  EXPECT_EQ(r.status, 128 + SIGQUIT);
  EXPECT_EQ(r.out, "") << "main never ran";
  EXPECT_EQ(files(), std::vector<std::string>{}) << "no core file, nothing else";
  if (!cores_land_in_working_directory()) {
    GTEST_SKIP() << "needs a core pattern that writes into the working directory (setting one "
                    "needs root), so only the limit and the dumpable flag were seen";
  }
}

INSTANTIATE_TEST_SUITE_P(Users, CoreDumpsFromStart, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "AnotherUser" : "TheTestsUser"; });

// --- The working key during placement -------------------------------------

// Whether any readable mapping of the stopped run holds `needle`; a memory
// that cannot be read fails the test.
bool memory_holds(pid_t pid, const std::string& needle) {
  const std::optional<bool> held = test::memory_holds(pid, needle, test::Mappings::readable);
  EXPECT_TRUE(held) << "cannot read the memory of " << pid;
  return held.value_or(false);
}

std::string bytes_of(const uint16* words, std::size_t count) {
  std::string bytes(count * sizeof *words, '\0');
  std::memcpy(bytes.data(), words, bytes.size());
  return bytes;
}

struct Material {
  std::string what;
  std::string bytes;
  bool decryption_only = false;
};

// The working key and a stretch of each subkey schedule, as they lie in memory.
std::vector<Material> key_material(const std::string& phrase) {
  const KeyWords key = working_key(phrase);
  IDEAkey Z{};
  IDEAkey DK{};
  en_key_idea(key, Z);
  de_key_idea(Z, DK);
  return {{"the working key", bytes_of(key.data(), key.size())},
          {"encryption subkeys 8 to 15", bytes_of(Z.data() + 8, 8)},
          {"decryption subkeys 0 to 7", bytes_of(DK.data(), 8), true}};
}

// Whether the run's main thread sleeps in a write to standard output.
bool blocked_writing_stdout(pid_t pid) {
  std::istringstream fields(proc_file(pid, "syscall"));
  long number = -1;
  std::string fd;
  fields >> number >> fd;
  return number == SYS_write && fd == "0x1";
}

// Scans of the run's memory, which under an emulator would be the emulator's.
class MemoryScan : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (!emulator().empty()) {
      GTEST_SKIP() << "under an emulator, the run's memory and system calls are the "
                      "emulator's own";
    }
    // Found before the run starts: a wait on what cannot be read would
    // only end on its timeout.
    if (auto why = memory_unreadable()) GTEST_SKIP() << *why;
  }
};

class KeyLifetime : public MemoryScan, public ::testing::WithParamInterface<bool> {};

const std::string kPhrase = "Zq7#kW2x";

// The scan itself: in the middle of the pass, the run's memory holds the
// material that must be gone after it.
TEST_P(KeyLifetime, ScanFindsTheKeyMaterialMidPass) {
  const bool decrypt = GetParam();
  write_file(path("plain.txt"), random_bytes(kStallingInput, 19));
  if (decrypt) {
    ASSERT_EQ(run({"plain.txt", "e", kPhrase}).status, 255);
  }
  RunOptions readable;
  readable.readable_memory = true;
  SpawnedRun run({decrypt ? "plain.enc" : "plain.txt", decrypt ? "d" : "e", kPhrase}, dir_,
                 readable);
  ASSERT_TRUE(wait_until([&] { return inside_pass(run, path(kTemp)); }));
  const Stopped stopped(run.pid());
  ASSERT_TRUE(stopped.ok());
  for (const Material& m : key_material(kPhrase)) {
    if (m.decryption_only && !decrypt) continue;
    EXPECT_TRUE(memory_holds(run.pid(), m.bytes)) << m.what << " not found mid-pass";
  }
}

INSTANTIATE_TEST_SUITE_P(Passes, KeyLifetime, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Decrypt" : "Encrypt"; });

// --- Secrets during placement ------------------------------------------------

struct PlacementScan {
  const char* name;
  bool decrypt;
  // No thread can start, so the pass runs block by block through the streams,
  // whose buffers then hold plain text: the input's for encryption, the
  // result's for decryption.
  bool threads_refused;
};

void PrintTo(const PlacementScan& c, std::ostream* os) {
  *os << c.name;
}

class SecretsBeforePlacement : public MemoryScan,
                               public ::testing::WithParamInterface<PlacementScan> {};

// Pieces of the plain text: its last bytes, and bytes from the last two
// stream buffers' worth, where a 4 KiB stream buffer would have held them.
std::vector<Material> plain_pieces(const std::string& plain) {
  std::vector<Material> pieces;
  for (const std::size_t back : {40u, 2100u, 6000u}) {
    pieces.push_back({"plain text " + std::to_string(back) + " bytes from the end",
                      plain.substr(plain.size() - back, 32)});
  }
  return pieces;
}

// The pass prints less than the output pipe and stdout's buffer hold
// together; the rename message then overflows the buffer and its write blocks
// in placement, after the pass, until the test reads the pipe.
TEST_P(SecretsBeforePlacement, KeyPhraseAndPlainTextAreWiped) {
  const PlacementScan& c = GetParam();
  if (c.threads_refused && geteuid() != 0) {
    GTEST_SKIP() << "needs root: changing user (only another user can be refused threads)";
  }
  const std::string& phrase = kPhrase;
  const std::string input = c.decrypt ? "plain.enc" : "plain.txt";
  const std::string head = c.decrypt ? decoding_line(input) : encoding_line(input);
  const std::size_t dots = 4096 + 500 - head.size();
  const std::string plain = random_bytes(dots * 512 - 8, 17);
  write_file(path("plain.txt"), plain);
  if (c.decrypt) {
    ASSERT_EQ(run({"plain.txt", "e", phrase}).status, 255);
    fs::remove(path("plain.txt"));
  }
  const std::string taken = c.decrypt ? "plain.dec" : "plain.enc";
  write_file(path(taken), "already here\n");
  const std::uint64_t result_size = c.decrypt ? plain.size() : container_size(plain.size());
  RunOptions options;
  options.readable_memory = !c.threads_refused;
  if (c.threads_refused) {
    ASSERT_EQ(chown(path(input).c_str(), kNobody, kNobody), 0);
    options.uid = kNobody;
    options.threads_refused = true;
  }

  SpawnedRun run({input, c.decrypt ? "d" : "e", phrase}, dir_, options);
  ASSERT_TRUE(wait_until([&] {
    return fs::exists(path(kTemp)) && fs::file_size(path(kTemp)) == result_size &&
           blocked_writing_stdout(run.pid());
  })) << "the run did not reach placement's message";
  {
    const Stopped stopped(run.pid());
    ASSERT_TRUE(stopped.ok());
    for (const Material& m : key_material(phrase)) {
      EXPECT_FALSE(memory_holds(run.pid(), m.bytes)) << m.what << " outlive the pass";
    }
    EXPECT_FALSE(memory_holds(run.pid(), phrase)) << "the pass phrase outlives its reading";
    for (const Material& m : plain_pieces(plain)) {
      EXPECT_FALSE(memory_holds(run.pid(), m.bytes)) << m.what << " outlive the pass";
    }
  }
  const RunResult r = run.finish();
  EXPECT_EQ(r.out, head + std::string(dots, '.') + rename_failed(name_taken(taken)));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(read_file(path(taken)), "already here\n");
  EXPECT_EQ(fs::file_size(path(kTemp)), result_size);
  if (c.decrypt) {
    EXPECT_TRUE(read_file(path(kTemp)) == plain) << "the pass's result is right";
  }
}

INSTANTIATE_TEST_SUITE_P(Passes, SecretsBeforePlacement,
                         ::testing::Values(PlacementScan{"Encrypt", false, false},
                                           PlacementScan{"Decrypt", true, false},
                                           PlacementScan{"EncryptWithoutThreads", false, true},
                                           PlacementScan{"DecryptWithoutThreads", true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace corvexan::cli
