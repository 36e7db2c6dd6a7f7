// Moves a whole input through fixed chunk buffers. On several threads, each
// takes the next chunk, reads, ciphers and writes it through its own buffer;
// reads take turns in chunk order and so do writes, so the bytes are read and
// written exactly as one sequential pass would while the cipher is spread
// over the cores. Inputs of one chunk or less run in the calling thread alone.
#pragma once

#include <cstddef>
#include <cstdio>

#include "container/transforms.hpp"

namespace corvexan {

inline constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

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
