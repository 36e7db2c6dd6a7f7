/*
 * Forks a child whose standard output is a small pipe and whose standard error is a memory file,
 * then reads from it, waits for it or kills it. collect() moves what the non-blocking pipe holds
 * into result_, and record() adds the status and standard error once waitpid has reaped the child.
 * The two flags eof_ and reaped_ advance independently: one says the pipe is finished, the other
 * that the pid is.
 */
#include "spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace corvexan::test {

int exit_status(int wstatus) {
  // A run killed by SIGKILL, signal 9, gives 137.
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

int wait_for_exit(pid_t pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exit_status(wstatus);
}

namespace {

// Runs between fork and exec, so each failure ends in _exit: 126 for the setup, 127 when the
// program cannot be started. dup2 leaves close-on-exec off on its copies, so they survive the
// exec.
[[noreturn]] void exec_child(const std::vector<char*>& argv, int out_fd, int err_fd,
                             const std::filesystem::path& cwd, const std::function<bool()>& enter) {
  const int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(out_fd, STDOUT_FILENO) < 0 ||
      dup2(err_fd, STDERR_FILENO) < 0 || chdir(cwd.c_str()) != 0 || !enter()) {
    _exit(126);
  }
  // A group of its own (unless `enter` made it a session's leader): a run
  // stopped at a pause point must not share the test's group, which the test
  // runner may have orphaned, or the exit of any other process in it would
  // send the stopped run SIGHUP.
  if (getsid(0) != getpid() && setpgid(0, 0) != 0) _exit(126);
  execvp(argv[0], argv.data());
  _exit(127);
}

}  // namespace

Spawned::Spawned(std::vector<std::string> words, const std::filesystem::path& cwd,
                 const std::function<bool()>& enter) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Stalling mid-run relies on the pipe holding no more than this.
  if (fcntl(out[0], F_SETPIPE_SZ, 4096) < 0) throw std::runtime_error("F_SETPIPE_SZ");
  err_fd_ = memfd_create("stderr", MFD_CLOEXEC);
  if (err_fd_ < 0) throw std::runtime_error("memfd_create");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) exec_child(argv, out[1], err_fd_, cwd, enter);
  // With a write end still open here, read would not report the end of the output and finish()
  // would wait forever.
  close(out[1]);
  out_fd_ = out[0];
  // This affects the read end alone; the child's writes still block on a full pipe instead of
  // failing.
  if (fcntl(out_fd_, F_SETFL, O_NONBLOCK) < 0) throw std::runtime_error("O_NONBLOCK");
}

Spawned::~Spawned() {
  if (running()) kill_hard();
  close(out_fd_);
  close(err_fd_);
}

bool Spawned::running() {
  if (!reaped_) {
    int wstatus = 0;
    // With WNOHANG waitpid returns 0 while the child lives; once it has ended, this query itself
    // reaps it.
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) record(wstatus);
  }
  return !reaped_;
}

const std::string& Spawned::output() {
  collect();
  return result_.out;
}

const std::string& Spawned::output_up_to(std::size_t most) {
  collect(most);
  return result_.out;
}

Finished Spawned::finish() {
  pollfd fd{out_fd_, POLLIN, 0};
  while (!eof_) {
    if (poll(&fd, 1, -1) < 0 && errno != EINTR) break;
    collect();
  }
  reap();
  return result_;
}

std::optional<Finished> Spawned::finish_within(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fd{out_fd_, POLLIN, 0};
  while (!eof_ && std::chrono::steady_clock::now() < deadline) {
    // The 10 ms timeout lets the loop see the deadline even when the run prints nothing.
    if (poll(&fd, 1, 10) < 0 && errno != EINTR) break;
    collect();
  }
  if (!eof_) {
    kill_hard();
    return std::nullopt;
  }
  reap();
  return result_;
}

Finished Spawned::kill_hard() {
  // A reaped pid may already belong to another process, so it must not be signalled.
  if (!reaped_) ::kill(pid_, SIGKILL);
  reap();
  collect();
  return result_;
}

void Spawned::collect(std::size_t most) {
  char buffer[65536];
  while (result_.out.size() < most) {
    // The loop condition keeps room above 0, so a read of 0 bytes does mean the end of the pipe.
    // An empty but open pipe gives -1 and returns with eof_ unchanged.
    const std::size_t room = std::min(sizeof buffer, most - result_.out.size());
    const ssize_t n = read(out_fd_, buffer, room);
    if (n > 0) {
      result_.out.append(buffer, static_cast<std::size_t>(n));
    } else {
      if (n == 0) eof_ = true;
      if (n < 0 && errno == EINTR) continue;
      return;
    }
  }
}

void Spawned::reap() {
  int wstatus = 0;
  while (!reaped_) {
    if (waitpid(pid_, &wstatus, 0) == pid_) {
      record(wstatus);
    } else if (errno != EINTR) {
      break;
    }
  }
}

void Spawned::record(int wstatus) {
  reaped_ = true;
  result_.status = exit_status(wstatus);
  const off_t size = lseek(err_fd_, 0, SEEK_END);
  result_.err.assign(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  // The child's writes moved the file offset this descriptor shares, so the text is read from
  // position 0 explicitly.
  if (size > 0 && pread(err_fd_, result_.err.data(), result_.err.size(), 0) != size) {
    result_.err = "(unreadable)";
  }
}

}  // namespace corvexan::test
