// Starts the built corvexan binary without waiting for it, for tests that act
// while a run is in progress. A run that prints more progress dots than its
// small output pipe holds stalls inside its pass until the test drains the
// pipe, whatever the speed of the machine or of the cipher.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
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

// The state letter of /proc/<pid>/stat: 'T' stopped, 'Z' exited.
inline char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 'Z' : stat[paren + 2];
}

// True once `file` exists and another open file holds its lock: a run's
// flock on POSIX; under wine, a Windows lock, which wine keeps as a POSIX
// record lock on the file.
inline bool locked_by_another(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
#if defined(CORVEXAN_TARGET_WINDOWS)
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool locked = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
#else
  const bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
#endif
  ::close(fd);
  return locked;
}

// The binary with `args`, run in `cwd` under `options`, as run_corvexan runs it.
class SpawnedRun : public test::Spawned {
 public:
  SpawnedRun(const std::vector<std::string>& args, const fs::path& cwd,
             const RunOptions& options = {})
      : Spawned(command_line(binary_for(options).string(), args), cwd,
                [&options] { return enter_run_environment(options); }) {}
};

// A run of the pause build that stops itself at `point`, if it gets there.
class PausedRun {
 public:
  // `faults` runs the fault-hook build instead (fault_hooks.cpp), which pauses too.
  PausedRun(const std::vector<std::string>& args, const fs::path& cwd, const std::string& point,
            std::vector<std::pair<std::string, std::string>> faults = {})
      : run_(args, cwd, options(point, std::move(faults))) {}

  // Reads the output while waiting: true once the run has stopped at the
  // point, false when it ended without getting there.
  bool reached() {
    char state = 'R';
    EXPECT_TRUE(wait_until([&] {
      (void)run_.output();
      state = process_state(run_.pid());
      return state == 'T' || state == 'Z' || state == 'X';
    }));
    stopped_ = state == 'T';
    return stopped_;
  }

  pid_t pid() { return run_.pid(); }

  RunResult finish() {
    if (stopped_) {
      EXPECT_EQ(::kill(run_.pid(), SIGCONT), 0);
    }
    return run_.finish();
  }

 private:
  static RunOptions options(const std::string& point,
                            std::vector<std::pair<std::string, std::string>> faults) {
    RunOptions o;
    o.pause_at = point;
    o.fault_environment = std::move(faults);
    return o;
  }
  SpawnedRun run_;
  bool stopped_ = false;
};

}  // namespace corvexan::cli
