// Starts the built corvexan binary without waiting for it, for tests that act
// while a run is in progress. A run that prints more progress dots than its
// small output pipe holds stalls inside its pass until the test drains the
// pipe, whatever the speed of the machine or of the cipher.
#pragma once

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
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

// The state letter of /proc/<pid>/stat: 'T' stopped, 'Z' exited.
inline char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 'Z' : stat[paren + 2];
}

// The binary with `args`, run in `cwd` under `options`, as run_corvexan runs it.
class SpawnedRun : public test::Spawned {
 public:
  SpawnedRun(const std::vector<std::string>& args, const fs::path& cwd,
             const RunOptions& options = {})
      : Spawned(command_line(binary_for(options).string(), args), cwd,
                [&options] { return enter_run_environment(options); }) {}
};

}  // namespace corvexan::cli
