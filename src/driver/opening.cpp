#include "driver/opening.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "container/container.hpp"
#include "driver/file_lock.hpp"
#include "driver/placement.hpp"
#include "driver/temp_file.hpp"

namespace corvexan {
namespace {

// An existing regular file that may be written: opened for update, so a
// read-only file is refused, for root too. A FIFO or device never blocks the
// open. The name is looked at too, unfollowed, for the later checks.
std::optional<InputFile> open_input(const char* filename) {
  UniqueFd fd(open(filename, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  const int flags = fcntl(fd.get(), F_GETFL);
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || flags < 0 ||
      fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::nullopt;
  }
  const auto named = lstat_of(filename);
  if (!named) return std::nullopt;
  InputFile input;
  input.fd = std::move(fd);
  input.file = identity_of(st);
  input.name = identity_of(*named);
  input.version = version_of(st);
  input.size = st.st_size;
  input.mode = st.st_mode & 0777;
  input.owner = st.st_uid;
  input.group = st.st_gid;
  return input;
}

// Overwrite mode wipes the file it opened and deletes the name it was given:
// both must be the one file, with no other name to be left holding '0's.
bool fit_for_overwrite(const char* filename, const InputFile& input) {
  const auto named = lstat_of(filename);
  if (named && S_ISLNK(named->st_mode)) {
    std::printf("\nFile %s is a symbolic link: overwrite mode needs the file itself\n", filename);
    return false;
  }
  struct stat st {};
  if (!named || fstat(input.fd.get(), &st) != 0 || identity_of(*named) != input.file) {
    std::printf("\nError opening File %s\n", filename);  // replaced while it was opened
    return false;
  }
  if (st.st_nlink > 1) {
    std::printf("\nFile %s has other hard links: overwrite mode would wipe them too\n", filename);
    return false;
  }
  return true;
}

// The container layout: a length L >= 0, then floor(L / 8) + 1 whole blocks.
bool whole_container(const InputFile& input) {
  if (input.size < 4) return false;
  std::array<unsigned char, 4> field{};
  ssize_t n = 0;
  do {
    n = pread(input.fd.get(), field.data(), field.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(field.size())) return false;
  const std::uint32_t raw = std::uint32_t{field[0]} | std::uint32_t{field[1]} << 8 |
                            std::uint32_t{field[2]} << 16 | std::uint32_t{field[3]} << 24;
  const auto length = static_cast<std::int32_t>(raw);
  if (length < 0) return false;
  return input.size == 4 + 8 * (std::int64_t{length} / 8 + 1);
}

bool checks_pass(const char* filename, int to_or_from, const InputFile& input) {
  if (overwrite == 1 && !fit_for_overwrite(filename, input)) return false;
  if (lock_exclusive(input.fd.get()) == LockResult::busy) {
    std::printf("\nFile %s is being processed by another run\n", filename);
    return false;
  }
  if (to_or_from == 1 && input.size > kMaxPlainLength) {
    std::printf("\nFile %s too large: at most 2147483647 bytes can be encoded\n", filename);
    return false;
  }
  if (to_or_from != 1 && overwrite == 1 && !whole_container(input)) {
    std::printf(
        "\nFile %s is not a complete container, so it was not overwritten; d decrypts it to a "
        "new file\n",
        filename);
    return false;
  }
  return true;
}

}  // namespace

std::optional<RunFiles> open_run_files(const char* filename, int to_or_from) {
  auto input = open_input(filename);
  if (!input) {
    std::printf("\nError opening File %s\n", filename);
    return std::nullopt;
  }
  if (!checks_pass(filename, to_or_from, *input)) return std::nullopt;
  auto temp = create_temp_file(input->file);
  if (!temp) return std::nullopt;
  return RunFiles{std::move(*input), std::move(*temp)};
}

}  // namespace corvexan
