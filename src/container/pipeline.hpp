// Moves a whole input through fixed chunk buffers. On several threads, each
// takes the next chunk, reads, ciphers and writes it through its own buffer;
// reads take turns in chunk order and so do writes, so the bytes are read and
// written exactly as one sequential pass would while the cipher is spread
// over the cores. Inputs of one chunk or less run in the calling thread alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace corvexan {

inline constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// One chunk of the input on its way through a pass.
struct Chunk {
  std::span<std::uint8_t> data;  // the chunk's storage, a multiple of 8 bytes
  std::size_t filled = 0;        // bytes read into it
  bool last = false;             // the input ended during it (filled < data.size())
  std::uint64_t offset = 0;      // bytes the pass read before it
  // Set by the transform:
  std::size_t to_write = 0;            // bytes from data's start to write
  std::uint64_t words = 0;             // words counted for progress dots
  std::array<std::uint8_t, 8> kept{};  // a block the in-order step needs
};

class ChunkTransform {
 public:
  // Transforms a chunk in place and sets to_write, words and kept. Called on
  // several threads at once, in any order, so it only reads shared state.
  virtual void transform(Chunk& chunk) const = 0;

  // Called for each transformed chunk in input order, on one thread, just
  // before its bytes are written: dots, and what carries from chunk to chunk.
  virtual void in_order(Chunk& chunk) = 0;

 protected:
  ~ChunkTransform() = default;
};

enum class PassOutcome {
  done,
  write_failed,  // nothing was written after the failed write
  read_failed,   // nothing of the chunk that failed was written
  unavailable,   // no buffers or threads to be had; nothing was read
};

// Reads `in` from its current position to its end through `transform`.
PassOutcome run_chunked_pass(std::FILE* in, std::FILE* out, ChunkTransform& transform);

// Ends the run with its message when a read or a write failed. True when no
// buffers or threads could be had, so the caller runs the block loops instead.
bool pass_needs_block_loops(PassOutcome outcome);

// Cipher threads for a pass over more than one chunk.
unsigned pass_workers();

// Makes pass_workers() give `n`, or its measured count again for 0; for
// tests only.
void force_pass_workers(unsigned n);

}  // namespace corvexan
