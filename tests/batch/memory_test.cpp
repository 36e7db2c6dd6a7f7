// The whole memory of a batch run, read while it is stopped at its pause
// points: the pass phrase (from a file, a descriptor or the terminal) is in
// no mapping once the run works, and the plain text of a file whose result
// has its name is in none either; with one job and with eight.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "batch/harness.hpp"
#include "support/memory_scan.hpp"

namespace corvexan::batch_test {
namespace {

constexpr char kPhrase[] = "Zq7#kW2x";
constexpr int kFiles = 6;

// Which of `needles` any of the run's readable mappings holds, the memory
// read once for all of them; nothing when it cannot be read.
std::optional<std::vector<bool>> in_memory(pid_t pid, const std::vector<std::string>& needles) {
  const auto copies = test::copies_in_memory(pid, needles, test::Mappings::readable);
  if (!copies) return std::nullopt;
  std::vector<bool> found(needles.size(), false);
  for (const test::Copy& copy : *copies) found[copy.needle] = true;
  return found;
}

enum class Source { file, descriptor, terminal };

struct Case {
  Source source;
  const char* jobs;
  bool decrypt;
};

std::string describe(const Case& c) {
  const char* source = c.source == Source::file         ? "--phrase-file"
                       : c.source == Source::descriptor ? "--phrase-fd"
                                                        : "the prompt";
  return std::string(c.decrypt ? "decrypt" : "encrypt") + " with " + source + ", -j " + c.jobs;
}

class Memory : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    if (kWindowsUnderWine)
      GTEST_SKIP() << "under wine: no pause build of the Windows binary, and its memory is wine's";
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the run keeps its memory from others";
    for (int i = 0; i < kFiles; ++i) {
      plain_.push_back(test::random_bytes(300000, static_cast<unsigned>(i + 11)));
    }
  }

  // The run, stopped at each arrival at `point` in turn: at each stop the
  // phrase is nowhere, nor the plain text of a file whose result is named.
  void scan(const Case& c) {
    fs::remove_all(path("t"));
    fs::remove_all(path("out"));
    for (int i = 0; i < kFiles; ++i) {
      const std::string bytes = plain_[static_cast<std::size_t>(i)];
      write_file(path("t") / ("f" + std::to_string(i)),
                 c.decrypt ? corvexan_result(bytes, "e", kPhrase) : bytes);
    }
    const std::string pf = phrase_file(std::string(kPhrase) + "\n");
    fs::permissions(pf, fs::perms::owner_read);
    std::vector<std::string> words{
        pause_binary(), c.decrypt ? "decrypt" : "encrypt", "-q", "-j", c.jobs, "-r", "-o", "out"};
    if (c.source == Source::file) words.insert(words.end(), {"--phrase-file", pf});
    if (c.source == Source::descriptor) words.insert(words.end(), {"--phrase-fd", "7"});
    words.push_back("t");
    int master = -1;
    const pid_t pid = start(words, c.source, pf, dir_, master);
    ASSERT_GT(pid, 0);
    if (c.source == Source::terminal) {
      type_phrase(master, c.decrypt ? 1 : 2);
    }
    int stops = 0;
    while (stopped_or_ended(pid)) {
      ++stops;
      SCOPED_TRACE("stop " + std::to_string(stops));
      // The scan finds what is there: the environment's pause point. Then
      // the phrase, and the plain text of each file whose result is named.
      std::vector<std::string> needles{"CORVEXAN_TEST_PAUSE_AT=after-temporary", kPhrase};
      std::vector<int> named;
      for (int i = 0; i < kFiles; ++i) {
        const fs::path result =
            path("out") / ("f" + std::to_string(i) + (c.decrypt ? ".dec" : ".enc"));
        if (!fs::exists(result)) continue;
        const std::string& plain = plain_[static_cast<std::size_t>(i)];
        needles.push_back(plain.substr(plain.size() / 2, 48));
        named.push_back(i);
      }
      const std::optional<std::vector<bool>> scanned = in_memory(pid, needles);
      ASSERT_TRUE(scanned) << "the run's memory cannot be read";
      const std::vector<bool>& found = *scanned;
      ASSERT_TRUE(found[0]);
      EXPECT_FALSE(found[1]) << "the pass phrase is in the run's memory";
      for (std::size_t k = 0; k < named.size(); ++k) {
        EXPECT_FALSE(found[k + 2]) << "f" << named[k] << "'s plain text outlived its pass";
      }
      ASSERT_EQ(kill(pid, SIGCONT), 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (master >= 0) close(master);
    EXPECT_EQ(test::exit_status(status), 0);
    // With eight jobs, stops that come together are one.
    EXPECT_GE(stops, std::string(c.jobs) == "1" ? kFiles : 1);
  }

  // Starts the pause build stopping at every temporary; with the prompt on
  // a pseudo-terminal whose master is `master`.
  static pid_t start(const std::vector<std::string>& words, Source source, const std::string& pf,
                     const fs::path& cwd, int& master) {
    std::vector<std::string> w = words;
    std::vector<char*> argv;
    for (std::string& s : w) argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t pid =
        source == Source::terminal ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
    if (pid != 0) return pid;
    // Every arrival stops the run.
    (void)setenv("CORVEXAN_TEST_PAUSE_AT", "after-temporary", 1);
    (void)setenv("CORVEXAN_TEST_PAUSE_NTH", "0", 1);
    if (source == Source::descriptor) {
      const int fd = open(pf.c_str(), O_RDONLY);
      if (fd < 0 || dup2(fd, 7) != 7) _exit(126);
    }
    if (source != Source::terminal) {
      const int null = open("/dev/null", O_RDWR);
      if (null < 0 || dup2(null, 0) != 0 || dup2(null, 1) != 1) _exit(126);
    }
    if (chdir(cwd.c_str()) == 0) execv(argv[0], argv.data());
    _exit(127);
  }

  static void type_phrase(int master, int times) {
    std::string seen;
    for (int i = 0; i < times; ++i) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (seen.find(':') == std::string::npos && std::chrono::steady_clock::now() < end) {
        char buf[256];
        const ssize_t got = read(master, buf, sizeof buf);
        if (got <= 0) break;
        seen.append(buf, static_cast<std::size_t>(got));
      }
      const std::string line = std::string(kPhrase) + "\n";
      ASSERT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      seen.clear();
    }
  }

  std::vector<std::string> plain_;
};

TEST_F(Memory, NoPhraseOrDonePlainTextAtAnyStop) {
  for (const Source source : {Source::file, Source::descriptor, Source::terminal}) {
    for (const char* jobs : {"1", "8"}) {
      for (const bool decrypt : {false, true}) {
        const Case c{source, jobs, decrypt};
        SCOPED_TRACE(describe(c));
        scan(c);
      }
    }
  }
}

}  // namespace
}  // namespace corvexan::batch_test
