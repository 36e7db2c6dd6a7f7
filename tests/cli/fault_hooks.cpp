// The calls the read-fault build of corvexan also fails on demand, linked
// with --wrap so that the run's own calls come here:
// - CORVEXAN_TEST_ACL_FAULT=set: giving a file an access list fails as on a
//   file system without ACLs (EOPNOTSUPP); =get: reading one fails with EIO.
// - CORVEXAN_TEST_TEMP_TAKEN=N: the first N exclusive creations of
//   tempfile.$$$ (by its name, or a link to it) fail with EEXIST although
//   nothing has the name, as when another run removed its own an instant
//   earlier.
// - CORVEXAN_TEST_RENAME_FAULT=EXDEV, EPERM, ENAMETOOLONG or EINVAL: every
//   renameat2 (the exchange and the rename without replacing) fails with it;
//   with CORVEXAN_TEST_RENAME_FAULT_AFTER=N, only those after the first N.
//   EINVAL is a file system without either (FAT over FUSE); the plain
//   renameat that replaces is not touched.
// - CORVEXAN_TEST_LINK_FAULT=EPERM: linkat fails as on a file system without
//   hard links.
// - CORVEXAN_TEST_FUSE=1: fstatfs says every file system is FUSE, so the run
//   knows no server that keeps a replaced file open.
// Test builds only.
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

extern "C" {
int __real_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);
ssize_t __real_fgetxattr(int fd, const char* name, void* value, size_t size);
int __real_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                     unsigned flags);
int __wrap_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                     unsigned flags);
int __real_linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags);
int __real_fstatfs64(int fd, struct statfs64* buf);
int __wrap_fstatfs64(int fd, struct statfs64* buf);
int __real_openat(int dir, const char* path, int flags, ...);
int __real_openat64(int dir, const char* path, int flags, ...);
int __wrap_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);
ssize_t __wrap_fgetxattr(int fd, const char* name, void* value, size_t size);
int __wrap_linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags);
int __wrap_openat(int dir, const char* path, int flags, ...);
int __wrap_openat64(int dir, const char* path, int flags, ...);
}

namespace {

bool acl_fault(const char* which) {
  const char* fault = std::getenv("CORVEXAN_TEST_ACL_FAULT");
  return fault != nullptr && std::strcmp(fault, which) == 0;
}

// True while creations of tempfile.$$$ are still to be refused; counts this one.
bool refuse_creation(const char* name) {
  if (std::strcmp(name, "tempfile.$$$") != 0) return false;
  static int refused = 0;
  const char* count = std::getenv("CORVEXAN_TEST_TEMP_TAKEN");
  if (count == nullptr || refused >= std::atoi(count)) return false;
  ++refused;
  errno = EEXIST;
  return true;
}

// The errno the renames are to fail with, or 0.
int rename_fault() {
  static int calls = 0;
  const char* fault = std::getenv("CORVEXAN_TEST_RENAME_FAULT");
  if (fault == nullptr) return 0;
  const char* after = std::getenv("CORVEXAN_TEST_RENAME_FAULT_AFTER");
  if (after != nullptr && calls++ < std::atoi(after)) return 0;
  if (std::strcmp(fault, "EXDEV") == 0) return EXDEV;
  if (std::strcmp(fault, "EPERM") == 0) return EPERM;
  if (std::strcmp(fault, "ENAMETOOLONG") == 0) return ENAMETOOLONG;
  if (std::strcmp(fault, "EINVAL") == 0) return EINVAL;
  return 0;
}

}  // namespace

int __wrap_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                     unsigned flags) {
  if (const int error = rename_fault(); error != 0) {
    errno = error;
    return -1;
  }
  return __real_renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}

int __wrap_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  if (acl_fault("set")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return __real_fsetxattr(fd, name, value, size, flags);
}

ssize_t __wrap_fgetxattr(int fd, const char* name, void* value, size_t size) {
  if (acl_fault("get")) {
    errno = EIO;
    return -1;
  }
  return __real_fgetxattr(fd, name, value, size);
}

// Linux gives an unnamed temporary file its name with linkat.
int __wrap_linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  if (refuse_creation(newpath)) return -1;
  const char* fault = std::getenv("CORVEXAN_TEST_LINK_FAULT");
  if (fault != nullptr && std::strcmp(fault, "EPERM") == 0) {
    errno = EPERM;
    return -1;
  }
  return __real_linkat(olddirfd, oldpath, newdirfd, newpath, flags);
}

// FUSE's magic number in place of the file system's own.
int __wrap_fstatfs64(int fd, struct statfs64* buf) {
  const int rc = __real_fstatfs64(fd, buf);
  if (rc == 0 && std::getenv("CORVEXAN_TEST_FUSE") != nullptr) buf->f_type = 0x65735546;
  return rc;
}

namespace {

using OpenCall = int (*)(int, const char*, int, ...);

// The mode argument is there with O_CREAT (and O_TMPFILE, which is no
// creation by name).
int open_unless_refused(OpenCall real, int dir, const char* path, int flags, va_list args) {
  if ((flags & O_CREAT) == 0 && (flags & O_TMPFILE) != O_TMPFILE) return real(dir, path, flags);
  const auto mode = static_cast<mode_t>(va_arg(args, int));
  if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0 && refuse_creation(path)) return -1;
  return real(dir, path, flags, mode);
}

}  // namespace

// Plain POSIX creates it by name in the current directory's descriptor,
// through openat or (with large-file names) openat64.
int __wrap_openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = open_unless_refused(__real_openat, dir, path, flags, args);
  va_end(args);
  return fd;
}

int __wrap_openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = open_unless_refused(__real_openat64, dir, path, flags, args);
  va_end(args);
  return fd;
}
