// The output side of the chunked passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace corvexan {

// Writes byte spans to a stream: straight to its descriptor, one call per
// span, after the stream's own buffer; a stream in memory gets stream writes.
class ChunkWriter {
 public:
  static constexpr std::size_t kPageBytes = 4096;

  explicit ChunkWriter(std::FILE* out);

  bool write(std::span<const std::uint8_t> data);

  // Where in a page of the file the next byte lands.
  std::size_t page_offset() const { return static_cast<std::size_t>(offset_ % kPageBytes); }

 private:
  std::FILE* out_;
  int fd_ = -1;
  bool failed_ = false;
  std::uint64_t offset_ = 0;
};

}  // namespace corvexan
