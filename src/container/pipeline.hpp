// Moves a whole input through a few fixed buffers: a reader thread fills
// them, the calling thread transforms them, a writer thread writes them out,
// so reading, ciphering and writing overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace corvexan {

inline constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

class ChunkTransform {
 public:
  // Called for each chunk in input order. `chunk` holds kChunkBytes of
  // storage, the first `filled` of them read from the input; `last` is set
  // for the chunk during which the input ended (filled < kChunkBytes).
  // Returns how many bytes from the start of `chunk` to write.
  virtual std::size_t transform(std::span<std::uint8_t> chunk, std::size_t filled, bool last) = 0;

 protected:
  ~ChunkTransform() = default;
};

// Reads `in` from its current position to its end. Returns false when a
// write to `out` failed; nothing is written after the failed write.
bool run_chunk_pipeline(std::FILE* in, std::FILE* out, ChunkTransform& transform);

}  // namespace corvexan
