// Pieces shared by the sequential and the threaded run of a chunked pass.
#pragma once

#include <cstdio>

#include "container/chunk_writer.hpp"
#include "container/pipeline.hpp"

namespace corvexan {

enum class PassOutcome {
  done,
  write_failed,  // nothing was written after the failed write
  read_failed,   // nothing of the chunk that failed was written
  unavailable,   // no buffers or threads to be had; nothing was read
  stopped,       // the caller's progress stopped it before a chunk was written
};

// Fills chunk.data from `in` as far as the input goes and sets filled and
// last. Returns false when the read failed rather than reached the end.
bool read_chunk(std::FILE* in, Chunk& chunk);

// A transformed chunk's turn, in chunk order: its in-order step, the report of
// the dots due before it, and its bytes: done, write_failed or stopped.
PassOutcome finish_chunk(ChunkTransform& transform, Chunk& chunk, ChunkWriter& writer,
                         const PassProgress& progress);

// The pass on `workers` threads, each with its own chunk buffer, or on as many
// of them as could be started; PassOutcome::unavailable when the buffers or
// every thread cannot be had. The settings give its progress and faults.
PassOutcome run_threaded(std::FILE* in, std::FILE* out, ChunkTransform& transform, unsigned workers,
                         const PassProgress& progress, PassProbe* probe);

// The most cipher threads a pass starts.
inline constexpr unsigned kMaxWorkers = 8;

// Where a test asks for it, the number of cipher threads the pass ran on.
inline void record_pass_threads(PassProbe* probe, unsigned n) {
  if (probe != nullptr) probe->threads_run = n;
}

}  // namespace corvexan
