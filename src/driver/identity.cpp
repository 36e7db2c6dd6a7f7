/*
 * Reduces stat results to two comparable values: device and inode tell which file it is, size and
 * modification time which contents.
 */
#include "driver/identity.hpp"

namespace corvexan {

// timespec has no operator==, so this comparison cannot be defaulted.
bool operator==(const FileVersion& a, const FileVersion& b) {
  return a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
         a.modified.tv_nsec == b.modified.tv_nsec;
}

FileIdentity identity_of(const struct stat& st) {
  return {st.st_dev, st.st_ino};
}

FileVersion version_of(const struct stat& st) {
  return {st.st_size, st.st_mtim};
}

std::optional<struct stat> lstat_of(const char* name) {
  struct stat st {};
  if (lstat(name, &st) != 0) return std::nullopt;
  return st;
}

bool name_refers_to(const char* name, FileIdentity id) {
  const auto st = lstat_of(name);
  // A failed lstat, as for a missing name, counts as no match.
  return st && identity_of(*st) == id;
}

std::optional<FileVersion> current_version(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::nullopt;
  return version_of(st);
}

}  // namespace corvexan
