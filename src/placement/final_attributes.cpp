#include "placement/final_attributes.hpp"

namespace corvexan {
namespace {

// A mode the file system takes but does not keep (FAT over FUSE shows 0777
// whatever is set) is seen in the file's status.
bool grants_no_more(const os::File& result, std::uint32_t mode) {
  os::FileStatus st;
  return os::status_of(result, st) && (st.mode & ~mode) == 0;
}

// The bits first: where the input has an access list, giving it sets the
// group bits to its mask again. A mount that fixes every file's mode (FAT
// over FUSE) refuses the bits; that is no loss where the result grants no
// more than the input.
bool takes_input_access(const os::File& result, const InputFile& input) {
  if (!os::set_permissions(result, input.mode) && !grants_no_more(result, input.mode)) {
    return false;
  }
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

void give_input_owner(const PlacementRequest& request) {
  (void)os::give_owner(request.temp.fd, request.input.owner, request.input.group);
}

FinalAttributes apply_final_attributes(const PlacementRequest& request, bool durable) {
  const os::File& result = request.temp.fd;
  FinalAttributes given;
  if (!takes_input_access(result, request.input)) {
    // If even this fails, the result keeps the 0600 it was created with.
    (void)os::restrict_to_owner(result, request.input.mode);
    given.access_list = false;
  }
  given.mode_kept = grants_no_more(result, request.input.mode);
  if (!durable) return given;
  // The data was synced before the name was given. Should the system stop
  // before this sync, the result comes back with fewer rights, never more.
  (void)os::sync(result);
  // The names are in place without it; this only makes them durable sooner.
  os::sync_directory(request.input_dir);
  os::sync_directory(request.temp_directory());
  return given;
}

}  // namespace corvexan
