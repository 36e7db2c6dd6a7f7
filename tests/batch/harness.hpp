// Runs the built corvexan-batch (and corvexan, for its bytes) in a fresh
// temporary directory and captures its standard output, standard error and
// exit status (128 + signal for a run a signal ended).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/random_bytes.hpp"
#include "support/scratch_dir.hpp"
#include "support/spawn.hpp"

namespace corvexan::batch_test {

namespace fs = std::filesystem;
using test::Finished;

std::string batch_binary();
std::string pause_binary();
std::string corvexan_binary();

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);

// Every entry under `dir`, as paths relative to it, sorted ("sub/" for a directory).
std::vector<std::string> tree(const fs::path& dir);

// What corvexan makes of `bytes` with this mode and phrase ("e" or "d"): the
// result's bytes, made in a directory of its own.
std::string corvexan_result(const std::string& bytes, const std::string& mode,
                            const std::string& phrase);

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override;

  fs::path path(const std::string& name) const { return dir_ / name; }
  // Runs corvexan-batch with these words in the test's directory; `enter`
  // runs in the child before the exec (to drop to another user, say).
  Finished batch(
      const std::vector<std::string>& args,
      const std::function<bool()>& enter = [] { return true; }) const;
  // Runs corvexan-batch as user and group 65534 (nobody), through a copy
  // that user can reach wherever the build tree lies; root only.
  Finished batch_as_nobody(const std::vector<std::string>& args) const;
  // The same through sh -c, for runs that need a pipe or a descriptor.
  Finished shell(const std::string& command) const;
  // A phrase file outside the trees the tests walk, readable by its owner alone.
  std::string phrase_file(const std::string& contents) const;

  std::unique_ptr<test::ScratchDir> scratch_;
  fs::path dir_;
};

// The plain-POSIX build: no access lists, no exchange of two names.
constexpr bool kPortableBuild =
#if CORVEXAN_PORTABLE
    true;
#else
    false;
#endif

// The Windows binary under wine (the windows-batch build): it has no pause
// twin, Windows has no permission bits or owners, wine shows a symbolic link
// as what it points to, its console draws on a pseudo-terminal with escape
// sequences of its own, and no descriptor beyond the standard three is
// inherited. The tests of those skip there.
constexpr bool kWindowsUnderWine =
#if CORVEXAN_BATCH_UNDER_EMULATOR
    true;
#else
    false;
#endif

// Drops the child to user and group 65534 (nobody), for what root is not
// refused; false when the run is not root.
bool become_nobody();

// Why a run cannot change user here, if it cannot.
std::optional<std::string> cannot_change_user();

// The state letter of /proc/PID/stat ('T' stopped, 'Z' ended); 'Z' when the
// process is gone.
char process_state(pid_t pid);

// True once the process is stopped; false after 10 s without it.
bool wait_stopped(pid_t pid);

// True once the process is stopped, false as soon as it ends without
// stopping (or after 15 s).
bool stopped_or_ended(pid_t pid);

}  // namespace corvexan::batch_test
