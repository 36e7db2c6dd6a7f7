/*
 * Carries an input's owner, mode, access list and modification time over to a finished result;
 * failures to set owner, mode or time pass silently.
 */
#include "batch/attributes.hpp"

namespace corvexan::batch {

std::string give_attributes(const os::File& result, const os::FileStatus& input,
                            const os::AccessList& access) {
  std::string note;
  // The owner first: a change of owner clears set-id bits.
  (void)os::give_owner(result, input.owner, input.group);
  (void)os::set_permissions(result, input.mode);
  // When the state is neither of these two, the mode set above stands.
  if (access.state == os::AccessList::State::unreadable ||
      (access.state == os::AccessList::State::present && !os::give_access_list(result, access))) {
    (void)os::restrict_to_owner(result, input.mode);
    note = "its access list could not be given to the result, so only its owner may read it";
  }
  (void)os::set_modified_time(result, input.version);
  return note;
}

}  // namespace corvexan::batch
