// Runs the built corvexan binary as a user would, in a fresh temporary
// directory, and captures its exact standard output and exit status.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/layout.hpp"
#include "support/random_bytes.hpp"
#include "support/scratch_dir.hpp"
#include "support/spawn.hpp"

namespace corvexan::cli {

namespace fs = std::filesystem;

struct RunOptions {
  fs::path cwd;                                      // default: the test's directory
  std::optional<uid_t> uid;                          // drop to this user (and its gid)
  std::optional<unsigned long> file_size_limit;      // RLIMIT_FSIZE, SIGXFSZ ignored ...
  bool file_size_signal_default = false;             // ... unless this leaves its default action
  std::optional<rlim_t> core_limit;                  // RLIMIT_CORE, soft and hard
  bool stdout_unread = false;                        // stdout a pipe whose reader has closed
  std::vector<int> closed_descriptors;               // closed before the binary starts
  std::optional<mode_t> umask;                       // the run's file-creation mask
  std::optional<unsigned long> address_space_limit;  // RLIMIT_AS
  std::optional<unsigned long> stack_limit;          // RLIMIT_STACK, in an empty environment
  // Runs the build whose input reads fail with EIO from this offset on.
  std::optional<unsigned long long> read_fault_at;
  // Runs the same build with these variables set (see fault_hooks.cpp).
  std::vector<std::pair<std::string, std::string>> fault_environment;
  // Runs the build that stops itself (SIGSTOP) at this named point.
  std::optional<std::string> pause_at;
  // Runs the build that stops itself (SIGSTOP) right after the program's
  // first constructor, before any other static initialisation.
  bool stopped_at_start = false;
  // No thread can be started (RLIMIT_NPROC 0, set once the run is `uid`,
  // which must be set: root is not bound by it).
  bool threads_refused = false;
  // Started where the test may read its memory although the run makes
  // itself non-dumpable (see enter_readable_namespace); for memory scans.
  bool readable_memory = false;
};

// Standard output, standard error (corvexan never writes there) and the
// exit status (or 128 + signal) of a run.
using RunResult = test::Finished;

using test::container_size;
using test::dots_for_words;
using test::padded_size;
using test::random_bytes;
using test::ScratchDir;
using test::words_of_container;
using test::words_of_plain;

// Path of the binary under test.
fs::path corvexan_binary();

// The emulator a cross build runs the binary through, word by word; empty
// for a native build.
const std::vector<std::string>& emulator();

// The words that run `binary` with `args`: the emulator's first, if any.
std::vector<std::string> command_line(const std::string& binary,
                                      const std::vector<std::string>& args);

// The binary a run with these options executes: for another user, a copy
// that user can reach.
fs::path binary_for(const RunOptions& options);

// In a forked child whose standard descriptors are in place: applies the
// options' descriptors, limits and user. False when one cannot be applied.
bool enter_run_environment(const RunOptions& options);

// In a forked child before the exec: for anyone but root, a user namespace
// of the child's own whose root is the child's user (and group), with no
// capability after the exec. The test, as the namespace's owner, may then
// read the memory of the run although it made itself non-dumpable; the run
// may do no more than the user. Root reads any run's memory and stays where
// it is. False when it cannot be had.
bool enter_readable_namespace();

// Why this test process cannot read the memory of a run that makes itself
// non-dumpable, if it cannot: found once, by a child that does just that.
std::optional<std::string> memory_unreadable();

// Why the build whose calls fail on demand cannot run here, if it cannot.
std::optional<std::string> no_fault_build();

// True when the binary under test is a Windows build, run through wine.
bool windows_target();

// Why the running test cannot be made against the binary under test (what
// only POSIX has, on Windows), if it cannot.
std::optional<std::string> unsupported_here();

// Runs corvexan with exactly these argument words (argv[1..]).
RunResult run_corvexan(const std::vector<std::string>& args, const RunOptions& options = {});

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);
unsigned permission_bits(const fs::path& path);

// Names of the entries directly in a directory, sorted.
std::vector<std::string> entries(const fs::path& dir);

// A fresh directory per test, removed afterwards (whatever its permissions).
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  fs::path path(const std::string& name) const { return dir_ / name; }
  RunResult run(const std::vector<std::string>& args, RunOptions options = {}) const;
  std::vector<std::string> files() const { return entries(dir_); }

  std::unique_ptr<ScratchDir> scratch_;
  fs::path dir_;
};

// The two lines every encryption or decryption run begins with.
std::string encoding_line(const std::string& file);
std::string decoding_line(const std::string& file);

}  // namespace corvexan::cli
