// What a result keeps of its input: owner and group (where the run may set
// them), permission bits, access list and modification time; and what a
// directory keeps of the one it mirrors.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "os/os.hpp"

namespace corvexan::batch {

// Gives `result` the input's attributes through its descriptor. Returns a
// note when the access list could not be given (the result is then readable
// by its owner alone), else empty. `result_owner` and `result_group`, where
// given, are the result's now (its temporary's, as it was made): an owner
// and group that are the input's already are not looked at again.
std::string give_attributes(
    const os::File& result, const os::FileStatus& input, const os::AccessList& access,
    std::optional<std::pair<std::uint32_t, std::uint32_t>> result_owner = {});

// A directory's attributes, given to it once the last of its files is done
// (this object's last owner lets it go): a directory the run made under -o
// is made 0700, and only then takes its source's owner, mode, access list
// and modification time, so that it is never more open than its source
// while results arrive in it; in place, the directory takes back its own
// modification time. What cannot be given leaves it as private as it is.
class DirectoryFinish {
 public:
  enum class What { mirror, times_only };
  DirectoryFinish(std::shared_ptr<const os::Directory> target, const os::FileStatus& source,
                  os::AccessList access, What what);
  ~DirectoryFinish();
  DirectoryFinish(const DirectoryFinish&) = delete;
  DirectoryFinish& operator=(const DirectoryFinish&) = delete;

  // The walk lets go of the directory while it walks a subdirectory (null)
  // and gives it back, opened again, afterwards; it holds a reference to
  // this finish meanwhile, so the finish never comes while it has none.
  void retarget(std::shared_ptr<const os::Directory> target) const;

 private:
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const os::Directory> target_;
  os::FileStatus source_;
  os::AccessList access_;
  What what_;
};

using SharedFinish = std::shared_ptr<const DirectoryFinish>;

// The source directory's status and access list, for a DirectoryFinish.
bool directory_attributes(const os::Directory& dir, os::FileStatus& status, os::AccessList& access);

}  // namespace corvexan::batch
