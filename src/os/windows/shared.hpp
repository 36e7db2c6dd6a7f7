// What the Windows implementation's files share.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace corvexan::os::windows {

// Files are opened sharing everything, as POSIX files are: another run's probe
// and the deletion of an open file must not be refused.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace corvexan::os::windows

namespace corvexan::os::windows {

// Security attributes whose DACL lets in this process's user alone, shielded
// from what the directory would pass on: for a file the run writes (it may
// hold plain text) and a directory it makes (whose files inherit the entry).
// `ok` is false when the user could not be found; the attributes then give
// nothing, and the caller refuses to create.
class OwnerOnly {
 public:
  explicit OwnerOnly(bool inherited_by_contents);
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  bool ok() const { return ok_; }
  SECURITY_ATTRIBUTES* attributes() { return ok_ ? &attributes_ : nullptr; }

 private:
  std::vector<std::uint8_t> user_;
  std::vector<std::uint8_t> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

}  // namespace corvexan::os::windows
