#include "driver/final_attributes.hpp"

#include <cstdio>

#include "driver/messages.hpp"
#include "driver/print_named.hpp"

namespace corvexan {
namespace {

// The bits first: where the input has an access list, giving it sets the
// group bits to its mask again.
bool takes_input_access(const os::File& result, const InputFile& input) {
  if (!os::set_permissions(result, input.mode)) return false;
  switch (input.access.state) {
    case os::AccessList::State::none:
      return true;
    case os::AccessList::State::present:
      return os::give_access_list(result, input.access);
    case os::AccessList::State::unreadable:
      break;
  }
  return false;
}

}  // namespace

void give_input_owner(const RunFiles& files) {
  (void)os::give_owner(files.temp.fd, files.input.owner, files.input.group);
}

void apply_final_attributes(const char* file, const RunFiles& files, bool durable) {
  const os::File& result = files.temp.fd;
  if (!takes_input_access(result, files.input)) {
    // If even this fails, the result keeps the 0600 it was created with.
    (void)os::restrict_to_owner(result, files.input.mode);
    print_named(messages::kAccessListNotGiven, file);
  }
  if (!durable) return;
  // The data was synced before the name was given. Should the system stop
  // before this sync, the result comes back with fewer rights, never more.
  (void)os::sync(result);
  // The names are in place without it; this only makes them durable sooner.
  os::sync_directory(files.input_dir);
  os::sync_directory(files.current);
}

}  // namespace corvexan
