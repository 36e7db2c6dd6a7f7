#include "container/chunk_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvexan {

ChunkWriter::ChunkWriter(std::FILE* out) : out_(out) {
  // Bytes the stream still buffers go first, so descriptor writes follow them.
  if (std::fflush(out_) != 0) {
    failed_ = true;
    return;
  }
  fd_ = fileno(out_);
  if (fd_ < 0) return;
  const off_t position = lseek(fd_, 0, SEEK_CUR);
  if (position > 0) start_page_offset_ = static_cast<std::size_t>(position) % kPageBytes;
}

bool ChunkWriter::write(std::span<const std::uint8_t> data) {
  if (failed_) return false;
  if (fd_ < 0) {
    failed_ = !data.empty() && std::fwrite(data.data(), 1, data.size(), out_) != data.size();
    return !failed_;
  }
  // write() counts in size_t on POSIX but in unsigned int on Windows; a call
  // of at most 1 GiB suits both.
  constexpr std::size_t kMostPerCall = std::size_t{1} << 30;
  while (!data.empty()) {
    const auto want = static_cast<unsigned>(std::min(data.size(), kMostPerCall));
    const auto n = ::write(fd_, data.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace corvexan
