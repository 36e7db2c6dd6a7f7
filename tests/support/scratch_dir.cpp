/*
 * Makes temporary directories that remove themselves, and copies of programs inside them that
 * other users can run.
 */
#include "scratch_dir.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace corvexan::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& prefix, const fs::path& parent, fs::perms perms) {
  std::string tmpl = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so tmpl then holds the real name.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp in " + parent.string());
  path_ = tmpl;
  fs::permissions(path_, perms);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(path_, ec)) {
    // The iterator yields a directory before entering it, so it is opened in time. Links are left
    // alone, since changing permissions through one would alter its target outside the scratch
    // directory.
    if (e.is_directory(ec) && !e.is_symlink(ec)) fs::permissions(e.path(), fs::perms::all, ec);
  }
  fs::remove_all(path_, ec);
}

namespace {

constexpr fs::perms kReachable = fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec;

}  // namespace

// dir_ is declared before path_ and so exists when path_ is built from it.
ReachableCopy::ReachableCopy(const fs::path& program, const std::string& name)
    : dir_("corvexan-bin-", fs::temp_directory_path(), kReachable),
      path_(dir_.path() / (name.empty() ? program.filename() : fs::path(name))) {
  fs::copy_file(program, path_);
  fs::permissions(path_, kReachable);
}

}  // namespace corvexan::test
