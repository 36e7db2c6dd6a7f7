#include "driver/zero_wipe.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace corvexan {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 16;

constexpr std::array<char, kChunk> zero_characters() {
  std::array<char, kChunk> chunk{};
  chunk.fill('0');
  return chunk;
}

constexpr std::array<char, kChunk> kZeros = zero_characters();

bool write_zeros(int fd, off_t size) {
  off_t offset = 0;
  while (offset < size) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(size - offset, kChunk));
    const ssize_t n = pwrite(fd, kZeros.data(), want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    offset += n;
  }
  return true;
}

}  // namespace

bool wipe_with_zero_characters(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  const bool written = write_zeros(fd, st.st_size);
  // Synced even after a failed write, so that what was wiped is on disk.
  const bool synced = fsync(fd) == 0;
  return written && synced;
}

}  // namespace corvexan
