// The pass phrase asked on a terminal (a pseudo-terminal here): without echo,
// twice for encrypt, once for decrypt and check --ask.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "batch/harness.hpp"

namespace corvexan::batch_test {
namespace {

using ::testing::HasSubstr;

// A run of corvexan-batch whose controlling terminal is a pseudo-terminal.
class TerminalRun {
 public:
  TerminalRun(const std::vector<std::string>& args, const fs::path& cwd,
              const std::string& binary = batch_binary(), const std::string& pause_at = "") {
    std::vector<std::string> words{binary};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (!pause_at.empty()) (void)setenv("CORVEXAN_TEST_PAUSE_AT", pause_at.c_str(), 1);
      if (chdir(cwd.c_str()) == 0) execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~TerminalRun() {
    if (master_ >= 0) close(master_);
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // Reads what the terminal shows until `text` has appeared `times` times
  // (or 10 s pass).
  bool wait_for(const std::string& text, int times = 1) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count(text) < times) {
      if (std::chrono::steady_clock::now() > end || !read_some(100)) return false;
    }
    return true;
  }
  int count(const std::string& text) const {
    int n = 0;
    for (auto at = seen_.find(text); at != std::string::npos; at = seen_.find(text, at + 1)) ++n;
    return n;
  }
  void type(const std::string& text) {
    ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The exit status; a run still going after 20 s is killed (a hang fails).
  int finish() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      (void)read_some(50);
    }
    while (read_some(0) && has_more()) {
    }
    return test::exit_status(status);
  }
  const std::string& seen() const { return seen_; }
  pid_t pid() const { return pid_; }
  // Takes in what the terminal shows now, without waiting.
  void take_output() {
    while (has_more() && read_some(0)) {
    }
  }
  // The terminal's echo as the run left it (the master sees the slave's settings).
  bool echo_on() const {
    termios t{};
    return tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }

 private:
  bool has_more() const {
    pollfd p{master_, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
  }

  // False at the end of the output.
  bool read_some(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[512];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    seen_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string seen_;
};

class Prompt : public BatchTest {};

TEST_F(Prompt, EncryptAsksTwiceWithoutEcho) {
  write_file(path("a.txt"), "plain text");
  TerminalRun run({"encrypt", "-q", "a.txt"}, dir_);
  ASSERT_TRUE(run.wait_for("Pass phrase: "));
  run.type("Zq7#kW2x\n");
  ASSERT_TRUE(run.wait_for("Pass phrase again: "));
  run.type("Zq7#kW2x\n");
  EXPECT_EQ(run.finish(), 0) << run.seen();
  EXPECT_EQ(run.seen().find("Zq7#kW2x"), std::string::npos) << "the phrase was echoed";
  EXPECT_EQ(read_file(path("a.txt.enc")), corvexan_result("plain text", "e", "Zq7#kW2x"));
}

// A mistyped confirmation asks again, both times, up to three times; the
// pair that agrees is the phrase.
TEST_F(Prompt, DifferentAnswersAskAgain) {
  write_file(path("a.txt"), "plain text");
  TerminalRun run({"encrypt", "-q", "a.txt"}, dir_);
  ASSERT_TRUE(run.wait_for("Pass phrase: "));
  run.type("one\n");
  ASSERT_TRUE(run.wait_for("Pass phrase again: "));
  run.type("two\n");
  ASSERT_TRUE(run.wait_for("The two pass phrases differ; try again.\r\nPass phrase: "));
  run.type("three\n");
  ASSERT_TRUE(run.wait_for("Pass phrase again: ", 2));
  run.type("three\n");
  EXPECT_EQ(run.finish(), 0) << run.seen();
  EXPECT_EQ(read_file(path("a.txt.enc")), corvexan_result("plain text", "e", "three"));
}

TEST_F(Prompt, DifferentAnswersThreeTimesRefused) {
  write_file(path("a.txt"), "plain text");
  TerminalRun run({"encrypt", "a.txt"}, dir_);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(run.wait_for("Pass phrase: ", attempt));
    run.type("one\n");
    ASSERT_TRUE(run.wait_for("Pass phrase again: ", attempt));
    run.type("two\n");
  }
  EXPECT_EQ(run.finish(), 2);
  EXPECT_THAT(run.seen(), HasSubstr("corvexan-batch: the two pass phrases differ, 3 times\r\n"));
  EXPECT_EQ(run.count("Pass phrase: "), 3);
  EXPECT_EQ(tree(dir_), (std::vector<std::string>{"a.txt"}));
}

TEST_F(Prompt, DecryptAndCheckAskOnce) {
  write_file(path("a.enc"), corvexan_result("secret", "e", "quilt"));
  TerminalRun check({"check", "--ask", "a.enc"}, dir_);
  ASSERT_TRUE(check.wait_for("Pass phrase: "));
  check.type("quilt\n");
  EXPECT_EQ(check.finish(), 0) << check.seen();
  EXPECT_THAT(check.seen(), HasSubstr("a.enc: whole, opens with pass phrase 1"));
  TerminalRun decrypt({"decrypt", "-q", "a.enc"}, dir_);
  ASSERT_TRUE(decrypt.wait_for("Pass phrase: "));
  decrypt.type("quilt\n");
  EXPECT_EQ(decrypt.finish(), 0) << decrypt.seen();
  EXPECT_EQ(read_file(path("a")), "secret");
}

// Interrupted at the prompt: the terminal gets its echo back, and the run
// ends by the signal.
TEST_F(Prompt, InterruptAtPromptRestoresEcho) {
#if CORVEXAN_TSAN
  GTEST_SKIP() << "ThreadSanitizer's signal handling does not end a read of the terminal by the "
                  "signal the handler raises";
#endif
  write_file(path("a.txt"), "x");
  TerminalRun run({"encrypt", "a.txt"}, dir_);
  ASSERT_TRUE(run.wait_for("Pass phrase: "));
  run.type("\x03");  // Ctrl-C
  EXPECT_EQ(run.finish(), 128 + SIGINT);
  EXPECT_TRUE(run.echo_on());
  EXPECT_EQ(tree(dir_), (std::vector<std::string>{"a.txt"}));
}

// The progress line: on standard error when it is a terminal, redrawn in
// place, with files, bytes, speed and the current name shown safely. The
// pause build stops right after its first drawing.
TEST_F(Prompt, ProgressLineOnATerminal) {
  write_file(path("t/na\x1b]0;me"), "x");
  const std::string pf = phrase_file("quilt\n");
  TerminalRun run({"encrypt", "-r", "--phrase-file", pf, "t"}, dir_, pause_binary(),
                  "progress-drawn");
  // Only the first drawing stops it (CORVEXAN_TEST_PAUSE_NTH is 1).
  bool stopped = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!stopped && std::chrono::steady_clock::now() < end) {
    std::ifstream stat("/proc/" + std::to_string(run.pid()) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    const auto close = all.rfind(')');
    stopped = close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'T';
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(stopped) << "no progress line was drawn";
  run.take_output();
  // Files done of those found so far, then bytes done of bytes found: how
  // far the job got before the first drawing is not fixed.
  EXPECT_THAT(run.seen(), HasSubstr("\r\x1b[K0/"));
  EXPECT_THAT(run.seen(), HasSubstr(" files  "));
  EXPECT_THAT(run.seen(), HasSubstr(" B/"));
  ASSERT_EQ(kill(run.pid(), SIGCONT), 0);
  EXPECT_EQ(run.finish(), 0) << run.seen();
  EXPECT_THAT(run.seen(), HasSubstr("1 done, 0 skipped, 0 failed"));
  EXPECT_EQ(run.seen().find("\x1b]0;"), std::string::npos)
      << "a name's escape reached the terminal";
}

}  // namespace
}  // namespace corvexan::batch_test
