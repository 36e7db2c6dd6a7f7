/*
 * Chooses once, at construction, between descriptor writes and stream writes; the first failure,
 * the flush included, sticks, and later calls return false without writing.
 */
#include "container/chunk_writer.hpp"

#include "os/os.hpp"

namespace corvexan {

ChunkWriter::ChunkWriter(std::FILE* out) : out_(out) {
  // Bytes the stream still buffers go first, so descriptor writes follow them.
  if (std::fflush(out_) != 0) {
    failed_ = true;
    return;
  }
  fd_ = os::stream_descriptor(out_);
  if (fd_ < 0) return;
  const std::int64_t position = os::descriptor_position(fd_);
  // A position of 4100 gives offset 4; zero or a negative result leaves 0.
  if (position > 0) start_page_offset_ = static_cast<std::size_t>(position) % kPageBytes;
}

bool ChunkWriter::write(std::span<const std::uint8_t> data) {
  if (failed_) return false;
  if (fd_ < 0) {
    failed_ = !data.empty() && std::fwrite(data.data(), 1, data.size(), out_) != data.size();
  } else {
    failed_ = !os::write_all(fd_, data);
  }
  return !failed_;
}

}  // namespace corvexan
