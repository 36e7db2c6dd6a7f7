#include "driver/placement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "container/fatal.hpp"

namespace corvexan {

int overwrite = 0;

std::optional<std::string> derived_name(std::string_view file, int in_or_out) {
  const std::size_t slash = file.rfind('/');
  const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t start = file.find_first_not_of('.', base);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = std::min(file.find('.', start), file.size());
  std::string name(file.substr(0, base));
  name += file.substr(start, end - start);
  name += in_or_out == 1 ? ".enc" : ".dec";
  return name;
}

bool rename_noreplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  // File systems without RENAME_NOREPLACE: link() refuses an existing name too.
  if (link(from, to) != 0) return false;
  (void)unlink(from);
  return true;
}

// The directory an entry lives in, for syncing the entry itself.
static std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

static void sync_directory(const std::string& path) {
  const int fd = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  (void)close(fd);
}

// Gives the result the input's permission bits and, before the input is
// wiped, makes sure its data is on disk.
static void settle_result(mode_t mode, bool durable) {
  const int fd = open(kTempFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;  // the rename below reports it
  (void)fchmod(fd, mode);
  const bool synced = !durable || fsync(fd) == 0;
  (void)close(fd);
  if (!synced) fatal_write_error();
}

// Overwrites the whole file in place with '0' characters and flushes that to
// disk; false when the file cannot be opened.
static bool wipe_with_zero_characters(const char* file) {
  const int fd = open(file, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  off_t remaining = fstat(fd, &st) == 0 ? st.st_size : 0;
  constexpr std::size_t kChunk = 1 << 20;
  const std::string zeros(kChunk, '0');
  while (remaining > 0) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(remaining, kChunk));
    const ssize_t n = write(fd, zeros.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    remaining -= n;
  }
  (void)fsync(fd);
  (void)close(fd);
  return true;
}

[[noreturn]] static void fail_rename() {
  std::printf("\nERROR renaming temporary file <%s>!!\n", kTempFileName);
  std::printf("Data is safely processed and stored in that file.\n");
  throw FatalExit{};
}

void swap_files_and_clean_up(const char* file, int in_or_out) {
  struct stat st {};
  const mode_t mode = stat(file, &st) == 0 ? (st.st_mode & 0777) : 0600;
  settle_result(mode, overwrite == 1);

  std::string destination;
  if (overwrite == 1) {
    if (!wipe_with_zero_characters(file)) {
      std::printf("\nError overwriting old file, security compromised.\n");
    }
    if (unlink(file) != 0) {
      std::printf("\nERROR removing old file <%s>\n", file);
      std::printf("encoded data remains in temporary file <%s>\n", kTempFileName);
      throw FatalExit{};
    }
    destination = file;
  } else {
    auto name = derived_name(file, in_or_out);
    if (!name) fail_rename();
    destination = std::move(*name);
  }

  if (!rename_noreplace(kTempFileName, destination.c_str())) fail_rename();
  if (overwrite == 1) sync_directory(destination);
}

}  // namespace corvexan
