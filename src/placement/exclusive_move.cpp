/*
 * Renames a file within one directory, refusing a destination name that is taken. Where the
 * one-step rename is unsupported, it reserves the name with a new file and then renames `held`
 * over that.
 */
#include "placement/exclusive_move.hpp"

namespace corvexan {
namespace {

os::Failure name_taken() {
  os::Failure why;
  why.kind = os::Failure::Kind::name_exists;
  return why;
}

}  // namespace

bool move_exclusive(const os::Directory& dir, const char* from, const os::File& held,
                    const char* to, os::Failure& why) {
  const os::Renamed renamed = os::rename_noreplace_in_one_step(dir, from, dir, to);
  if (renamed == os::Renamed::done) return true;
  why = os::last_failure();
  if (renamed != os::Renamed::unsupported) return false;
  os::File none;
  os::File reserved;
  const os::Created created = os::create_exclusive_locked(dir, to, reserved);
  if (created != os::Created::ok) {
    why = created == os::Created::name_taken ? name_taken() : os::last_failure();
    return false;
  }
  os::FileStatus made;
  const bool looked = os::status_of(reserved, made);
  // The handle is closed before the rename; from here `made.identity` alone tells the reservation
  // from another file of that name.
  reserved.reset();
  if (!looked) {
    why = os::last_failure();
    (void)os::delete_open_file(dir, to, none);
    return false;
  }
  if (!os::name_refers_to(dir, to, made.identity)) {
    why = name_taken();
    return false;
  }
  if (os::rename_replacing(dir, from, held, dir, to) == os::Renamed::done) return true;
  why = os::last_failure();
  // After a failed rename the reservation is deleted only if the name still refers to it.
  if (os::name_refers_to(dir, to, made.identity)) (void)os::delete_open_file(dir, to, none);
  return false;
}

}  // namespace corvexan
