// A run of corvexan-batch on a pseudo-terminal, as a person at a terminal
// sees it: what it shows, what is typed, its exit status.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "batch/harness.hpp"

namespace corvexan::batch_test {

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

}  // namespace corvexan::batch_test
