// Which file a name refers to, and which version of its contents a
// descriptor sees, for noticing files replaced or changed during a run.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <optional>

namespace corvexan {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileVersion {
  off_t size = 0;
  timespec modified{};
};

bool operator==(const FileVersion& a, const FileVersion& b);

FileIdentity identity_of(const struct stat& st);
FileVersion version_of(const struct stat& st);

// The name itself, not what a symlink points at.
std::optional<struct stat> lstat_of(const char* name);

// True when `name` (not followed) is the file `id`.
bool name_refers_to(const char* name, FileIdentity id);

// The size and modification time the open file has now.
std::optional<FileVersion> current_version(int fd);

}  // namespace corvexan
