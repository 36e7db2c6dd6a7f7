// Moves a whole input through fixed chunk buffers. On several threads, each
// takes the next chunk, reads, ciphers and writes it through its own buffer;
// reads take turns in chunk order and so do writes, so the bytes are read and
// written exactly as one sequential pass would while the cipher is spread
// over the cores. Inputs of one chunk or less, and every input when the
// threads or their buffers cannot be had, run in the calling thread through
// one static buffer, without heap or stack of their own.
#pragma once

#include <cstddef>
#include <cstdio>

#include "container/container.hpp"
#include "container/transforms.hpp"

namespace corvexan {

inline constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// Reads `in` from its current position to its end through `transform`,
// writing to `out` and reporting each chunk to the settings' progress. A
// failed read or write stops the pass: nothing after the failed read, and
// nothing after the failed write, reaches `out`.
PassEnd run_chunked_pass(std::FILE* in, std::FILE* out, ChunkTransform& transform,
                         const PassSettings& settings, PassProbe* probe);

// Cipher threads for a pass over more than one chunk.
unsigned pass_workers();

}  // namespace corvexan
