#include <unistd.h>

#include "os/posix/variant.hpp"

namespace corvexan::os::variant {

bool create_unnamed_locked(int, const char*, File&, Created&) {
  return false;
}

Renamed rename_noreplace(int, const char*, int, const char*) {
  return Renamed::unsupported;
}

Renamed exchange(int, const char*, int, const char*) {
  return Renamed::unsupported;
}

bool mount_id(int, std::uint64_t&) {
  return false;
}

// Plain POSIX cannot tell the file system, so no descriptor is trusted past a
// rename over its name.
bool replaced_file_stays_open(int, std::span<char>) {
  return false;
}

bool make_undumpable() {
  return true;  // RLIMIT_CORE is all plain POSIX has
}

bool drop_inherited_access(int) {
  return true;
}

unsigned affinity_cores() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 0;
}

}  // namespace corvexan::os::variant

namespace corvexan::os {

// Plain POSIX has no interface to access lists and no way to tell that a file
// has one: the result gets the input's permission bits only.
AccessList access_list_of(const File&) {
  return {};
}

bool give_access_list(const File&, const AccessList&) {
  return false;
}

}  // namespace corvexan::os
