/*
 * Connects stdio streams with raw descriptors, writes whole buffers and tells how much of a
 * regular file is unread.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "os/os.hpp"

namespace corvexan::os {

int stream_descriptor(std::FILE* stream) {
  return fileno(stream);
}

std::int64_t descriptor_position(int descriptor) {
  return lseek(descriptor, 0, SEEK_CUR);
}

bool write_all(int descriptor, std::span<const std::uint8_t> data) {
  // A larger buffer goes out in pieces: 2.5 GiB takes at least three calls.
  constexpr std::size_t kMostPerCall = std::size_t{1} << 30;
  while (!data.empty()) {
    const ssize_t n = ::write(descriptor, data.data(), std::min(data.size(), kMostPerCall));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

std::int64_t bytes_left_in_file(std::FILE* stream) {
  const int fd = fileno(stream);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const off_t position = ftello(stream);
  if (position < 0) return -1;
  // A position past the end, say 120 in a file of 100 bytes, gives 0; -1 is kept for unknown.
  return std::max<std::int64_t>(st.st_size - position, 0);
}

}  // namespace corvexan::os
