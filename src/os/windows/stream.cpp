/*
 * Gives the rest of the program descriptor and position queries, complete writes and a
 * remaining-size check over the C runtime's files.
 */
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "os/os.hpp"

namespace corvexan::os {

int stream_descriptor(std::FILE* stream) {
  return _fileno(stream);
}

std::int64_t descriptor_position(int descriptor) {
  // Moving by zero reports the position unchanged; bytes still in a stream's buffer are not
  // counted.
  return _lseeki64(descriptor, 0, SEEK_CUR);
}

// _write counts in unsigned int; a call of at most 1 GiB stays well inside.
bool write_all(int descriptor, std::span<const std::uint8_t> data) {
  constexpr std::size_t kMostPerCall = std::size_t{1} << 30;
  while (!data.empty()) {
    const auto want = static_cast<unsigned>(std::min(data.size(), kMostPerCall));
    const int n = _write(descriptor, data.data(), want);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying without progress could loop forever.
    if (n <= 0) return false;
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

std::int64_t bytes_left_in_file(std::FILE* stream) {
  const int fd = _fileno(stream);
  struct _stat64 st {};
  if (fd < 0 || _fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
  // The stream's own position, because buffered reading can leave the descriptor further ahead.
  const std::int64_t position = _ftelli64(stream);
  if (position < 0) return -1;
  // Position 120 in a 100-byte file gives 0, not -20, keeping negatives for failure.
  return std::max<std::int64_t>(st.st_size - position, 0);
}

}  // namespace corvexan::os
