#include "batch/attributes.hpp"

namespace corvexan::batch {

std::string give_attributes(const os::File& result, const os::FileStatus& input,
                            const os::AccessList& access,
                            std::optional<std::pair<std::uint32_t, std::uint32_t>> result_owner) {
  std::string note;
  // The owner first: a change of owner clears set-id bits.
  if (result_owner != std::pair(input.owner, input.group)) {
    (void)os::give_owner(result, input.owner, input.group);
  }
  (void)os::set_permissions(result, input.mode);
  if (access.state == os::AccessList::State::unreadable ||
      (access.state == os::AccessList::State::present && !os::give_access_list(result, access))) {
    (void)os::restrict_to_owner(result, input.mode);
    note = "its access list could not be given to the result, so only its owner may read it";
  }
  (void)os::set_modified_time(result, input.version);
  return note;
}

DirectoryFinish::DirectoryFinish(std::shared_ptr<const os::Directory> target,
                                 const os::FileStatus& source, os::AccessList access, What what)
    : target_(std::move(target)), source_(source), access_(std::move(access)), what_(what) {}

void DirectoryFinish::retarget(std::shared_ptr<const os::Directory> target) const {
  const std::lock_guard lock(mutex_);
  target_ = std::move(target);
}

DirectoryFinish::~DirectoryFinish() {
  const std::lock_guard lock(mutex_);
  if (!target_) return;
  const os::File dir = os::directory_file(*target_);
  if (!dir) return;
  if (what_ == What::mirror) {
    (void)os::give_owner(dir, source_.owner, source_.group);
    // An access list that cannot be given leaves the directory 0700.
    const bool access_kept =
        access_.state == os::AccessList::State::none ||
        (access_.state == os::AccessList::State::present && os::give_access_list(dir, access_));
    if (access_kept) (void)os::set_permissions(dir, source_.full_mode);
  }
  (void)os::set_modified_time(dir, source_.version);
}

bool directory_attributes(const os::Directory& dir, os::FileStatus& status,
                          os::AccessList& access) {
  const os::File file = os::directory_file(dir);
  if (!file || !os::status_of(file, status)) return false;
  access = os::access_list_of(file);
  return true;
}

}  // namespace corvexan::batch
