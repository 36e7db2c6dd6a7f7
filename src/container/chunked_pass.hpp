// Pieces shared by the sequential and the threaded run of a chunked pass.
#pragma once

#include <cstdio>

#include "container/pipeline.hpp"

namespace corvexan {

// Fills chunk.data from `in` as far as the input goes and sets filled and
// last. Returns false when the read failed rather than reached the end.
bool read_chunk(std::FILE* in, Chunk& chunk);

// The pass on `workers` threads, each with its own chunk buffer;
// PassOutcome::unavailable when the buffers or threads cannot be had.
PassOutcome run_threaded(std::FILE* in, std::FILE* out, ChunkTransform& transform,
                         unsigned workers);

// The most cipher threads a pass starts.
inline constexpr unsigned kMaxWorkers = 8;

}  // namespace corvexan
