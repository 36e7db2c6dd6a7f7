// A fresh directory made with mkdtemp, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

namespace corvexan::test {

class ScratchDir {
 public:
  // A directory named `prefix` plus six random characters under `parent`,
  // with the given permissions (the umask does not narrow them).
  explicit ScratchDir(const std::string& prefix,
                      const std::filesystem::path& parent = std::filesystem::temp_directory_path(),
                      std::filesystem::perms perms = std::filesystem::perms::all);
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // Opens every directory below first, so that what a test locked is removed.
  ~ScratchDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A copy of a program that any user can execute, in a scratch directory of
// its own under the system's temporary directory (mode 0755), removed with
// it: the build tree may lie below a directory that only its owner can
// enter, and a test that runs the program as another user must not depend on
// where the clone sits.
class ReachableCopy {
 public:
  // The copy is named `name`, or as the program is.
  explicit ReachableCopy(const std::filesystem::path& program, const std::string& name = "");

  const std::filesystem::path& path() const { return path_; }

 private:
  ScratchDir dir_;
  std::filesystem::path path_;
};

}  // namespace corvexan::test
