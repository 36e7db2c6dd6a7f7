// Directories listed and made, for a program that walks a tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/os.hpp"

namespace corvexan::os {

Directory open_listable_directory(const Directory* dir, const char* name) {
  const int at = dir != nullptr ? dir->native() : AT_FDCWD;
  int fd = -1;
  do {
    // O_NOFOLLOW makes a symlink in the last component fail, so a walk is not led out of its tree
    // or into a loop; earlier components are still followed. Listing needs O_RDONLY, as an O_PATH
    // descriptor cannot be read.
    fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? Directory() : Directory(File(fd));
}

Directory duplicate_directory(const Directory& dir) {
  const int fd = fcntl(dir.native(), F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? Directory() : Directory(File(fd));
}

// The listing reads through a descriptor of its own, so the directory keeps
// its own for reaching the names.
DirectoryListing::DirectoryListing(const Directory& dir) {
  // A duplicate shares its read position with the original, so a second listing of the same
  // directory needs rewind to start from the top.
  const int fd = fcntl(dir.native(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;
  // On success the stream owns the descriptor and closedir closes it; only a failure leaves it to
  // be closed here.
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    (void)close(fd);
    return;
  }
  handle_ = stream;
}

DirectoryListing::~DirectoryListing() {
  if (handle_ != nullptr) (void)closedir(static_cast<DIR*>(handle_));
}

const char* DirectoryListing::next() {
  if (handle_ == nullptr) return nullptr;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = readdir(static_cast<DIR*>(handle_));
    if (entry == nullptr) {
      failed_ = errno != 0;
      return nullptr;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      return entry->d_name;
    }
  }
}

void DirectoryListing::rewind() {
  if (handle_ != nullptr) rewinddir(static_cast<DIR*>(handle_));
  failed_ = false;
}

bool make_directory(const Directory& dir, const char* name) {
  if (mkdirat(dir.native(), name, 0777) == 0) return true;
  // An existing directory counts as made, but a symlink to one does not. errno is set again below
  // so that the caller sees the name as taken.
  if (errno != EEXIST) return false;
  struct stat st {};
  if (fstatat(dir.native(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  errno = EEXIST;
  return false;
}

}  // namespace corvexan::os
