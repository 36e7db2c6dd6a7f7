// Starts a program without waiting for it, for tests that run it to the end
// and for tests that act while it runs. Standard output goes into a small
// pipe that is only read when the test asks: a run that prints more than the
// pipe holds stalls until the test drains it, whatever the speed of the
// machine. Standard error is kept whole.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvexan::test {

struct Finished {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
  int status = -1;  // exit status, or 128 + signal
};

// A waitpid status as a shell shows it: the exit status, or 128 + signal.
int exit_status(int wstatus);

// Waits for the child, retrying when interrupted; its exit_status(), or -1
// when it cannot be waited for.
int wait_for_exit(pid_t pid);

class Spawned {
 public:
  // Runs words[0] (found on PATH) with all the words as argv, in `cwd`, its
  // input /dev/null. `enter` runs in the child once the standard descriptors
  // are in place; when it returns false the child exits with 126.
  Spawned(
      std::vector<std::string> words, const std::filesystem::path& cwd,
      const std::function<bool()>& enter = [] { return true; });
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  ~Spawned();

  pid_t pid() const { return pid_; }
  bool running();

  // Everything printed so far, without waiting for more.
  const std::string& output();

  // What was printed so far, but never more than `most` bytes in all: a test
  // that stops reading there knows the run can be at most a pipe and a
  // buffer further on (output() reads on while the run keeps writing).
  const std::string& output_up_to(std::size_t most);

  // Drains the output until the run ends by itself.
  Finished finish();

  // Like finish(), but a run still going after `limit` is killed and
  // nothing is returned: a run that blocks is a failure, not a hung test.
  std::optional<Finished> finish_within(std::chrono::seconds limit);

  Finished kill_hard();

 private:
  void collect(std::size_t most = std::string::npos);
  void reap();
  void record(int wstatus);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool eof_ = false;
  bool reaped_ = false;
  Finished result_;
};

}  // namespace corvexan::test
