/*
 * Wraps the POSIX calls on descriptors and directory-relative names behind File, Directory and
 * FileStatus. A directory is opened first and names are then resolved against its descriptor, so
 * later steps stay in that directory even if its path is renamed meanwhile. Status queries share
 * posix::fill_status as the one translation of struct stat. Many failures come back as false, an
 * empty File or a negative count with the reason left in errno, so last_failure must be called
 * before anything else can overwrite it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "os/os.hpp"
#include "os/posix/shared.hpp"
#include "os/posix/variant.hpp"

namespace corvexan::os {
namespace {

timespec modified_time(const struct stat& st) {
#ifdef __APPLE__
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

timespec changed_time(const struct stat& st) {
#ifdef __APPLE__
  return st.st_ctimespec;
#else
  return st.st_ctim;
#endif
}

// strerror_r comes in two forms, each thread-safe: XSI's returns a status and
// fills the buffer; GNU's returns the text, which may lie elsewhere. One of
// these takes what the C library has; the words stay empty on failure.
[[maybe_unused]] void keep_reason(int status, std::array<char, 256>& text) {
  if (status != 0) text[0] = '\0';
}
[[maybe_unused]] void keep_reason(const char* words, std::array<char, 256>& text) {
  // GNU's form may return the buffer itself. That text is already in place, and snprintf must not
  // copy between overlapping objects, so only text lying elsewhere is copied, cut to 255
  // characters and the terminator.
  if (words == nullptr) {
    text[0] = '\0';
  } else if (words != text.data()) {
    (void)std::snprintf(text.data(), text.size(), "%s", words);
  }
}

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISLNK(mode)) return FileKind::symlink;
  if (S_ISDIR(mode)) return FileKind::directory;
  return FileKind::other;
}

}  // namespace

void posix::fill_status(const struct stat& st, FileStatus& out) {
  const timespec modified = modified_time(st);
  out.kind = kind_of(st.st_mode);
  // Device and inode together identify a file; an inode number alone repeats across file systems.
  out.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  out.version = {static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(modified.tv_sec),
                 static_cast<std::int64_t>(modified.tv_nsec)};
  out.links = static_cast<std::uint64_t>(st.st_nlink);
  // For st_mode bits 04755, mode gets 0755 and full_mode keeps 04755 with the set-user-ID bit.
  out.mode = static_cast<std::uint32_t>(st.st_mode & 0777);
  out.full_mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  // True if any of the three write bits is set, whoever it applies to; it does not tell whether
  // this process may write.
  out.writable = (st.st_mode & 0222) != 0;
  out.owner = static_cast<std::uint32_t>(st.st_uid);
  out.group = static_cast<std::uint32_t>(st.st_gid);
  const timespec changed = changed_time(st);
  out.changed_seconds = static_cast<std::int64_t>(changed.tv_sec);
  out.changed_nanoseconds = static_cast<std::int64_t>(changed.tv_nsec);
}

namespace {

// Retries only when a signal interrupted the open; any other failure returns -1 with errno as
// openat left it.
int open_retrying(int dir, const char* name, int flags) {
  int fd = -1;
  do {
    fd = openat(dir, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

NativeHandle no_handle() {
  return -1;
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, no_handle())) {}

File& File::operator=(File&& other) noexcept {
  // The source is emptied before reset closes the old handle, so a self-move finds -1 there,
  // closes nothing and puts the same handle back.
  reset(std::exchange(other.handle_, no_handle()));
  return *this;
}

void File::reset(NativeHandle handle) {
  if (handle_ >= 0) (void)close(handle_);
  handle_ = handle;
}

bool status_of(const File& file, FileStatus& out) {
  struct stat st {};
  if (fstat(file.native(), &st) != 0) return false;
  posix::fill_status(st, out);
  return true;
}

Directory open_directory_of(std::string_view path) {
  const std::size_t base = last_component_start(path);
  // The trailing slash stays in the directory part, which keeps the root right: "/x" gives "/",
  // "a/b" gives "a/", and a bare "b" gives ".".
  const std::string directory = base == 0 ? "." : std::string(path.substr(0, base));
  return Directory(File(open_retrying(AT_FDCWD, directory.c_str(), variant::kDirectoryFlags)));
}

Directory open_current_directory() {
  return Directory(File(open_retrying(AT_FDCWD, ".", variant::kDirectoryFlags)));
}

bool status_of_name(const Directory& dir, const char* name, FileStatus& out) {
  struct stat st {};
  if (fstatat(dir.native(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  posix::fill_status(st, out);
  return true;
}

// Compares device and inode at this moment only; the name can point elsewhere right after. A
// failed lookup counts as a different file.
bool name_refers_to(const Directory& dir, const char* name, FileIdentity id) {
  FileStatus st;
  return status_of_name(dir, name, st) && st.identity == id;
}

bool name_exists(const Directory& dir, const char* name) {
  struct stat st {};
  // Errors other than ENOENT count as existing, so a name that cannot be examined is not reported
  // as free. A dangling symlink exists too, since the link itself is looked at.
  return fstatat(dir.native(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Opened without blocking, then made blocking again for the passes.
File open_for_update(const Directory& dir, const char* name, bool follow) {
  const int flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  File fd(open_retrying(dir.native(), name, flags));
  if (!fd) return fd;
  const int now = fcntl(fd.native(), F_GETFL);
  // Only O_NONBLOCK is cleared; the other status flags are written back as read. If either fcntl
  // fails, the caller gets an empty File, not one still in non-blocking mode.
  if (now < 0 || fcntl(fd.native(), F_SETFL, now & ~O_NONBLOCK) != 0) return File{};
  return fd;
}

File open_for_probe(const Directory& dir, const char* name) {
  return File(
      open_retrying(dir.native(), name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
}

// Leaves the descriptor's own offset alone. The count may be smaller than data.size(); 0 for a
// non-empty span means the end of the file, and a negative value is a failure.
std::int64_t read_at(const File& file, std::span<std::uint8_t> data, std::int64_t offset) {
  ssize_t n = 0;
  do {
    n = pread(file.native(), data.data(), data.size(), static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

std::int64_t write_at(const File& file, std::span<const std::uint8_t> data, std::int64_t offset) {
  ssize_t n = 0;
  do {
    n = pwrite(file.native(), data.data(), data.size(), static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

bool sync(const File& file) {
  return fsync(file.native()) == 0;
}

// "a/b" gives 2, "b" gives 0, and "a/" gives 2, the length of the path, meaning an empty last
// component.
std::size_t last_component_start(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// A directory opened only to reach names (O_PATH) cannot be synced itself.
void sync_directory(const Directory& dir) {
  const File fd(open_retrying(dir.native(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)fsync(fd.native());
}

bool set_permissions(const File& file, std::uint32_t mode) {
  return fchmod(file.native(), static_cast<mode_t>(mode)) == 0;
}

bool give_owner(const File& file, std::uint32_t owner, std::uint32_t group) {
  struct stat st {};
  if (fstat(file.native(), &st) != 0) return false;
  // Skipping the call when nothing would change lets this succeed for a run that may not change
  // owners at all.
  if (st.st_uid == owner && st.st_gid == group) return true;
  if (fchown(file.native(), static_cast<uid_t>(owner), static_cast<gid_t>(group)) == 0) return true;
  // An id of -1 leaves that field unchanged. Without privilege a file's owner may still give it to
  // a group they belong to, so the group is tried alone; the result is true only if the owner was
  // already right.
  const bool group_given =
      fchown(file.native(), static_cast<uid_t>(-1), static_cast<gid_t>(group)) == 0;
  return group_given && st.st_uid == owner;
}

bool restrict_to_owner(const File& file, std::uint32_t mode) {
  return fchmod(file.native(), static_cast<mode_t>(mode & 0700)) == 0;
}

bool may_remove_from(const Directory& dir, std::uint32_t owner) {
  struct stat st {};
  if (fstat(dir.native(), &st) != 0) return false;
  // Removing an entry takes write and search permission on the directory. AT_EACCESS checks with
  // the effective ids, as unlink itself does; the default would use the real ones.
  if (faccessat(dir.native(), ".", W_OK | X_OK, AT_EACCESS) != 0) return false;
  // In a sticky directory such as one with mode 01777, write permission is not enough: only root,
  // the directory's owner or the file's owner may remove the entry.
  if ((st.st_mode & S_ISVTX) == 0) return true;
  const uid_t me = geteuid();
  return me == 0 || me == st.st_uid || me == owner;
}

Failure last_failure() {
  // Copied first, because the calls below may change errno.
  const int code = errno;
  Failure failure;
  switch (code) {
    case EEXIST:
    case ENOTEMPTY:
      failure.kind = Failure::Kind::name_exists;
      break;
    case EXDEV:
      failure.kind = Failure::Kind::other_file_system;
      break;
    case ENAMETOOLONG:
      failure.kind = Failure::Kind::name_too_long;
      break;
    case EACCES:
    case EPERM:
      failure.kind = Failure::Kind::not_permitted;
      break;
    case ENOENT:
      failure.kind = Failure::Kind::no_such_file;
      break;
    case EISDIR:
      failure.kind = Failure::Kind::is_directory;
      break;
    case EROFS:
      failure.kind = Failure::Kind::read_only_file_system;
      break;
    default:
      break;
  }
  // The return type of strerror_r selects the keep_reason overload at compile time.
  keep_reason(strerror_r(code, failure.text.data(), failure.text.size()), failure.text);
  failure.code = static_cast<unsigned long>(code);
  return failure;
}

std::FILE* open_stream(const File& file, const char* mode) {
  // The stream gets its own descriptor, so fclose on it leaves the File open. Both share one file
  // offset, so reading or writing the stream moves the File's position too.
  const int copy = dup(file.native());
  if (copy < 0) return nullptr;
  std::FILE* fp = fdopen(copy, mode);
  if (fp == nullptr) (void)close(copy);
  return fp;
}

}  // namespace corvexan::os
