// Starts the built corvexan binary without waiting for it, for tests that act
// while a run is in progress. Standard output goes into a small pipe that is
// only read when the test asks: a run that prints more progress dots than the
// pipe holds stalls inside its pass until the test drains the pipe, whatever
// the speed of the machine or of the cipher.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace corvexan::cli {

// Polls `done` every few milliseconds; false when it did not hold in time.
template <class Predicate>
bool wait_until(Predicate done, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class SpawnedRun {
 public:
  SpawnedRun(const std::vector<std::string>& args, const fs::path& cwd,
             const RunOptions& options = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Stalling mid-pass relies on the pipe holding no more than this.
    if (fcntl(out[0], F_SETPIPE_SZ, 4096) < 0) throw std::runtime_error("F_SETPIPE_SZ");
    err_fd_ = memfd_create("stderr", MFD_CLOEXEC);
    if (err_fd_ < 0) throw std::runtime_error("memfd_create");
    std::vector<std::string> words = command_line(binary_for(options).string(), args);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      const int null_fd = open("/dev/null", O_RDONLY);
      if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
          dup2(err_fd_, STDERR_FILENO) < 0 || chdir(cwd.c_str()) != 0 ||
          !enter_run_environment(options)) {
        _exit(126);
      }
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    out_fd_ = out[0];
    (void)fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  }
  SpawnedRun(const SpawnedRun&) = delete;
  SpawnedRun& operator=(const SpawnedRun&) = delete;
  ~SpawnedRun() {
    if (running()) kill_hard();
    close(out_fd_);
    close(err_fd_);
  }

  pid_t pid() const { return pid_; }

  bool running() {
    if (!reaped_) {
      int wstatus = 0;
      if (waitpid(pid_, &wstatus, WNOHANG) == pid_) record(wstatus);
    }
    return !reaped_;
  }

  // Everything printed so far, without waiting for more.
  const std::string& output() {
    collect();
    return result_.out;
  }

  // Drains the output until the run ends by itself.
  RunResult finish() {
    pollfd fd{out_fd_, POLLIN, 0};
    while (!eof_) {
      if (poll(&fd, 1, -1) < 0 && errno != EINTR) break;
      collect();
    }
    wait_for_exit();
    return result_;
  }

  // Like finish(), but a run still going after `limit` is killed and
  // nothing is returned: a run that blocks is a failure, not a hung test.
  std::optional<RunResult> finish_within(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fd{out_fd_, POLLIN, 0};
    while (!eof_ && std::chrono::steady_clock::now() < deadline) {
      if (poll(&fd, 1, 10) < 0 && errno != EINTR) break;
      collect();
    }
    if (!eof_) {
      kill_hard();
      return std::nullopt;
    }
    wait_for_exit();
    return result_;
  }

  RunResult kill_hard() {
    if (!reaped_) ::kill(pid_, SIGKILL);
    wait_for_exit();
    collect();
    return result_;
  }

 private:
  void collect() {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(out_fd_, buffer, sizeof buffer);
      if (n > 0) {
        result_.out.append(buffer, static_cast<std::size_t>(n));
      } else {
        if (n == 0) eof_ = true;
        if (n < 0 && errno == EINTR) continue;
        return;
      }
    }
  }

  void wait_for_exit() {
    int wstatus = 0;
    while (!reaped_) {
      if (waitpid(pid_, &wstatus, 0) == pid_) {
        record(wstatus);
      } else if (errno != EINTR) {
        break;
      }
    }
  }

  void record(int wstatus) {
    reaped_ = true;
    result_.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    const off_t size = lseek(err_fd_, 0, SEEK_END);
    result_.err.assign(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0 && pread(err_fd_, result_.err.data(), result_.err.size(), 0) != size) {
      result_.err = "(unreadable)";
    }
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool eof_ = false;
  bool reaped_ = false;
  RunResult result_;
};

}  // namespace corvexan::cli
