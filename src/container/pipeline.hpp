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
                         const PassSettings& settings);

// Cipher threads for a pass over more than one chunk.
unsigned pass_workers();

// Makes pass_workers() give `n`, or its measured count again for 0; for
// tests only.
void force_pass_workers(unsigned n);

// Faults a test makes the threaded pass meet; for tests only.
struct PassFaults {
  bool no_buffers = false;     // its chunk buffers cannot be had
  unsigned failing_start = 0;  // its k-th thread start (from 1) fails; 0 for none
};
void force_pass_faults(PassFaults faults);

// The cipher threads the last pass ran on; 0 when it ran in the calling
// thread alone. For tests only.
unsigned last_pass_threads();

}  // namespace corvexan
