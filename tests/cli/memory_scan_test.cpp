// The whole memory of a run, read at every moment a copy of a secret could
// outlive its use: once the input is open (the pass phrase is gone by then;
// the working key has its one owner), after the pass and at each step of
// placement (no pass phrase, working key or subkey anywhere). A register
// image that a string routine's loads leave depends on where the arguments
// and the environment lie, so the runs sweep the name's length over 64
// consecutive values under small fixed environments of a few sizes and under
// ones that grow or shrink with the name (never the caller's), with the
// program named both as on a search path and by its whole path, for phrases
// of 1, 8 and 12 bytes: every alignment of the phrase to the name, to the
// program's name and to the vector size. The runs stop themselves at the
// pause build's points (or the forced builds', which pause too); nothing
// waits on time.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "expected_output.hpp"
#include "harness.hpp"
#include "idea/idea.hpp"
#include "support/memory_scan.hpp"

namespace corvexan::cli {
namespace {

// Every pause point a run of "ew" or "dw" passes, on either way of placing
// the result; the first stop is always "after-open", the second "after-pass".
constexpr const char* kPausePoints =
    "CORVEXAN_TEST_PAUSE_AT=after-open,after-pass,before-exchange,before-rename,before-wipe,"
    "before-unlink";

// The environment beside the pause points: one variable of this many bytes
// (none for 0), plus `step` more for each longer name. The arguments' strings
// end where the environment's begin, so a fixed size moves the name against
// the phrase, which stays put; a growing one moves the phrase too, and a
// shrinking one moves the phrase while the program's name stays put.
struct Environment {
  std::size_t base;
  int step;
};

// The full sweep in the optimised native build; a few layouts elsewhere.
#ifdef CORVEXAN_FULL_MEMORY_SWEEP
constexpr std::size_t kNameLengths = 64;
constexpr Environment kEnvironments[] = {{0, 0}, {7, 0}, {50, 0}, {3, 1}, {3 + 64, -1}};
#else
constexpr std::size_t kNameLengths = 4;
constexpr Environment kEnvironments[] = {{7, 0}, {3 + 4, -1}};
#endif
constexpr std::size_t kShortestName = 5;  // "a.bin"
constexpr unsigned kParallelRuns = 4;
// Two chunks: the pass runs on threads.
constexpr std::size_t kThreadedInput = (std::size_t{1} << 20) + 13;

// The pause build is the shipped program with its points; a forced kernel's
// build pauses the same way.
fs::path binary_under_scan() {
  const char* chosen = std::getenv("CORVEXAN_TEST_BINARY");
  return chosen != nullptr && *chosen != '\0' ? fs::path(chosen) : fs::path(CORVEXAN_PAUSE_BINARY);
}

std::string bytes_of(const uint16* words, std::size_t count) {
  std::string bytes(count * sizeof *words, '\0');
  std::memcpy(bytes.data(), words, bytes.size());
  return bytes;
}

// Too few distinct bytes would match by chance (the key of a one-byte phrase).
bool distinctive(const std::string& needle) {
  return std::count(needle.begin(), needle.end(), '\0') <= 8;
}

struct Needles {
  std::vector<std::string> phrase;  // the phrase, and the argument block's bytes around it
  std::vector<std::string> key;     // the working key
  std::vector<std::string> subkeys;
};

Needles needles_for(const std::string& phrase, const std::string& mode) {
  Needles n;
  n.phrase.push_back(mode + '\0' + phrase + '\0');
  if (phrase.size() >= 8) n.phrase.push_back(phrase.substr(0, 8));
  if (phrase.size() >= 12) n.phrase.push_back(phrase.substr(phrase.size() - 8));
  const KeyWords key = expected::working_key(phrase);
  IDEAkey z{};
  IDEAkey dk{};
  en_key_idea(key, z);
  de_key_idea(z, dk);
  const std::string whole_key = bytes_of(key.data(), key.size());
  if (distinctive(whole_key)) n.key.push_back(whole_key);
  for (std::size_t at = 8; at + 8 <= z.size(); at += 8) {
    for (const std::string& s : {bytes_of(z.data() + at, 8), bytes_of(dk.data() + at - 8, 8)}) {
      if (distinctive(s)) n.subkeys.push_back(s);
    }
  }
  return n;
}

// How often each needle occurs in what the run may have written (thread
// stacks, live or kept for reuse, among it); empty when it cannot be read.
std::vector<int> occurrences(pid_t pid, const std::vector<std::string>& needles,
                             std::string& where) {
  const auto copies = test::copies_in_memory(pid, needles, test::Mappings::written);
  if (!copies) return {};
  std::vector<int> counts(needles.size(), 0);
  for (const test::Copy& c : *copies) {
    ++counts[c.needle];
    where += "\n  " + test::described(c);
  }
  return counts;
}

// One run: its words, its environment and how it goes.
struct Layout {
  std::string program;  // argv[0]
  std::string name;
  std::string mode;
  std::string filler;
  const std::string* input;  // the bytes the run finds under its name
};

// Starts the binary with exactly these words and this environment (argv[0]
// "corvexan", as a user's shell gives it), its standard descriptors on
// /dev/null, where the test may read its memory.
pid_t start(const fs::path& binary, const fs::path& dir, const std::vector<std::string>& words,
            const std::vector<std::string>& environment) {
  std::vector<char*> argv, envp;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string where = dir.string();
  const long open_max = sysconf(_SC_OPEN_MAX);
  const int last_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || chdir(where.c_str()) != 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 ||
        dup2(null, 2) < 0) {
      _exit(126);
    }
    // The other runners' files, open in this process as it forked, are not
    // this run's to hold: closed in one call where the kernel has it, not
    // by a close for each possible number (most of the sweep's time).
    if (close_range(3, ~0U, 0) != 0) {
      for (int fd = 3; fd < last_fd; ++fd) (void)close(fd);
    }
    // A group of its own: in the test's group, stopped while another run
    // ends, it could be in an orphaned group and get SIGHUP.
    if (setpgid(0, 0) != 0 || !enter_readable_namespace()) _exit(126);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

int wait_for_change(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, WUNTRACED) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

class MemorySweep : public CliTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (!emulator().empty()) {
      GTEST_SKIP() << "under an emulator, the run's memory is the emulator's own";
    }
    if (auto why = memory_unreadable()) GTEST_SKIP() << *why;
  }

  // Runs one layout to its end, scanning at each stop; what was found, if anything.
  std::string scan_layout(const fs::path& dir, const Layout& l, const std::string& phrase) {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    write_file(dir / l.name, *l.input);
    std::vector<std::string> environment{kPausePoints};
    if (!l.filler.empty()) environment.push_back(l.filler);
    const Needles n = needles_for(phrase, l.mode);
    const pid_t pid =
        start(binary_under_scan(), dir, {l.program, l.name, l.mode, phrase}, environment);
    if (pid < 0) return "fork failed";
    std::string found;
    int stops = 0;
    for (;;) {
      const int status = wait_for_change(pid);
      if (status == -1) return "cannot wait for the run";
      if (!WIFSTOPPED(status)) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 255) {
          found += "\n  run ended with status " + std::to_string(test::exit_status(status));
        }
        break;
      }
      ++stops;
      found += scan_stop(pid, stops, n);
      ::kill(pid, SIGCONT);
    }
    if (stops < 3) found += "\n  stopped at " + std::to_string(stops) + " points, not 3 or more";
    return found;
  }

  static std::string scan_stop(pid_t pid, int stop, const Needles& n) {
    std::vector<std::string> all = n.phrase;
    all.insert(all.end(), n.key.begin(), n.key.end());
    all.insert(all.end(), n.subkeys.begin(), n.subkeys.end());
    std::string where;
    const std::vector<int> counts = occurrences(pid, all, where);
    if (counts.empty()) return "\n  cannot read the run's memory";
    std::string found;
    const auto report = [&](std::size_t i, const char* what, int allowed) {
      if (counts[i] > allowed) {
        found += "\n  stop " + std::to_string(stop) + ": " + what + " found " +
                 std::to_string(counts[i]) + " times";
      }
    };
    std::size_t i = 0;
    for (; i < n.phrase.size(); ++i) report(i, "the pass phrase", 0);
    // Once the input is open, the working key has its one owner; after the
    // pass it is gone with the subkeys.
    for (; i < n.phrase.size() + n.key.size(); ++i) report(i, "the working key", stop == 1 ? 1 : 0);
    for (; i < all.size(); ++i) report(i, "subkeys", 0);
    return found.empty() ? found : found + where;
  }
};

// The phrase under test: 1, 8 and 12 bytes.
TEST_P(MemorySweep, NoSecretOutlivesItsUse) {
  const std::string phrase = GetParam();
  const std::string small = random_bytes(1000, 31);
  const std::string large = random_bytes(kThreadedInput, 32);
  // Containers of both under this phrase, for the "dw" runs.
  std::vector<std::string> containers;
  for (const std::string* plain : {&small, &large}) {
    write_file(path("p.bin"), *plain);
    ASSERT_EQ(run({"p.bin", "e", phrase}).status, 255);
    containers.push_back(read_file(path("p.enc")));
    fs::remove(path("p.bin"));
    fs::remove(path("p.enc"));
  }
  // The program named as on a search path and by its whole path, whose
  // routines at start-up read in other registers. Every other name length
  // decrypts; the first environment runs the sequential pass of a small
  // input, the others the threads of a large one.
  std::vector<Layout> layouts;
  for (const std::string& program : {std::string("corvexan"), binary_under_scan().string()}) {
    for (const Environment& e : kEnvironments) {
      const bool threads = &e != kEnvironments;
      for (std::size_t k = 0; k < kNameLengths; ++k) {
        const bool decrypt = k % 2 == 1;
        const std::string* input = decrypt   ? &containers[threads ? 1 : 0]
                                   : threads ? &large
                                             : &small;
        const auto size =
            static_cast<std::size_t>(static_cast<long>(e.base) + e.step * static_cast<long>(k));
        layouts.push_back({program, std::string(kShortestName + k - 4, 'n') + ".bin",
                           decrypt ? "dw" : "ew", size < 3 ? "" : "F=" + std::string(size - 3, 'f'),
                           input});
      }
    }
  }
  std::atomic<std::size_t> next{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> runners;
  for (unsigned t = 0; t < kParallelRuns; ++t) {
    const fs::path dir = path("run" + std::to_string(t));
    fs::create_directory(dir);
    runners.emplace_back([&, dir] {
      for (std::size_t i = next++; i < layouts.size(); i = next++) {
        const std::string found = scan_layout(dir, layouts[i], phrase);
        if (found.empty()) continue;
        const std::lock_guard lock(failures_mutex);
        failures.push_back(layouts[i].program + " " + layouts[i].name + " " + layouts[i].mode +
                           " with \"" + layouts[i].filler + "\":" + found);
      }
    });
  }
  for (std::thread& r : runners) r.join();
  for (const std::string& f : failures) ADD_FAILURE() << f;
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << layouts.size() << " layouts";
}

INSTANTIATE_TEST_SUITE_P(Phrases, MemorySweep, ::testing::Values("Q", "Zq7#kW2x", "Zq7#kW2x9!Lp"),
                         [](const auto& p) {
                           return "Bytes" + std::to_string(std::strlen(p.param));
                         });

}  // namespace
}  // namespace corvexan::cli
