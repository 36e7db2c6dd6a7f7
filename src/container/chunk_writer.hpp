// The output side of the chunked passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace corvexan {

inline constexpr std::size_t kPageBytes = 4096;

// Writes byte spans to a stream: straight to its descriptor, one call per
// span, after the stream's own buffer; a stream in memory gets stream writes.
class ChunkWriter {
 public:
  explicit ChunkWriter(std::FILE* out);

  bool write(std::span<const std::uint8_t> data);

  // Where in a page of the file the first byte written lands.
  std::size_t start_page_offset() const { return start_page_offset_; }

 private:
  std::FILE* out_;
  int fd_ = -1;
  bool failed_ = false;
  std::size_t start_page_offset_ = 0;
};

}  // namespace corvexan
