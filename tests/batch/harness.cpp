/*
 * Helpers the batch tests share to lay out files, run the built programs and inspect what they
 * leave. SetUp must run first, since it creates the scratch directory and the work directory
 * inside it that the run methods start in. Those methods build a word list, spawn it and return
 * what finish() gives. The process-state functions instead poll /proc, for tests that stop a run
 * midway.
 */
#include "batch/harness.hpp"

#include <grp.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace corvexan::batch_test {

std::string batch_binary() {
  return CORVEXAN_BATCH_BINARY;
}
std::string pause_binary() {
  return CORVEXAN_BATCH_PAUSE_BINARY;
}
std::string corvexan_binary() {
  return CORVEXAN_BINARY;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = e.path().lexically_relative(dir).string();
    // is_directory() follows links, so the second test keeps a link to a directory without the
    // slash; the iterator does not descend into such a link.
    if (e.is_directory() && !e.is_symlink()) name += "/";
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string corvexan_result(const std::string& bytes, const std::string& mode,
                            const std::string& phrase) {
  test::ScratchDir scratch("corvexan-ref-");
  write_file(scratch.path() / "in.x", bytes);
  test::Spawned run({corvexan_binary(), "in.x", mode, phrase}, scratch.path());
  (void)run.finish();
  return read_file(scratch.path() / (mode == "e" ? "in.enc" : "in.dec"));
}

void BatchTest::SetUp() {
  // Open to every user, so a run dropped to nobody can reach it.
  scratch_ = std::make_unique<test::ScratchDir>("corvexan-batch-test-");
  // Set after creation because the umask could have cut the mode down.
  fs::permissions(scratch_->path(), fs::perms::all);
  dir_ = scratch_->path() / "work";
  fs::create_directory(dir_);
  fs::permissions(dir_, fs::perms::all);
}

Finished BatchTest::batch(const std::vector<std::string>& args,
                          const std::function<bool()>& enter) const {
  std::vector<std::string> words{batch_binary()};
  words.insert(words.end(), args.begin(), args.end());
  test::Spawned run(words, dir_, enter);
  return run.finish();
}

Finished BatchTest::batch_as_nobody(const std::vector<std::string>& args) const {
  // Copied once, on the first call, then shared by every later call in this test process.
  static const test::ReachableCopy shared(batch_binary());
  std::vector<std::string> words{shared.path().string()};
  words.insert(words.end(), args.begin(), args.end());
  test::Spawned run(words, dir_, become_nobody);
  return run.finish();
}

Finished BatchTest::shell(const std::string& command) const {
  // The word after the command becomes $0, so the command reaches the program as "$1".
  test::Spawned run({"sh", "-c", command, "sh", batch_binary()}, dir_);
  return run.finish();
}

std::string BatchTest::phrase_file(const std::string& contents) const {
  // Counts across tests, so a second phrase file in one test never overwrites the first.
  static int n = 0;
  const fs::path file = scratch_->path() / ("phrase" + std::to_string(++n));
  write_file(file, contents);
  // Private, as a phrase file should be: one others may read draws a warning.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  return file.string();
}

bool become_nobody() {
  if (geteuid() != 0) return false;
  const gid_t group = 65534;
  // Groups go first: after setuid the process no longer has the privilege to change them.
  return setgroups(1, &group) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

std::optional<std::string> cannot_change_user() {
  if (geteuid() != 0) return "needs root: changing user (runs as uid 65534)";
  return std::nullopt;
}

char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string all((std::istreambuf_iterator<char>(stat)), {});
  // The name in parentheses may itself hold ')' or spaces, so the last one counts: in "12 (a) b) T
  // 1" it is at index 8 and the state at 10.
  const auto close = all.rfind(')');
  return close == std::string::npos || close + 2 >= all.size() ? 'Z' : all[close + 2];
}

bool wait_stopped(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    // An ended process reads 'Z', which does not stop this loop, so the full 1000 × 10 ms pass.
    if (process_state(pid) == 'T') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool stopped_or_ended(pid_t pid) {
  for (int i = 0; i < 3000; ++i) {
    const char state = process_state(pid);
    if (state == 'T') return true;
    if (state == 'Z') return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace corvexan::batch_test
