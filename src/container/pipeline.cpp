#include "container/pipeline.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "container/chunk_writer.hpp"
#include "container/chunked_pass.hpp"
#include "container/fatal.hpp"
#include "container/progress.hpp"
#include "idea/wipe.hpp"

namespace corvexan {
namespace {

// Small enough for the stack, large enough that a chunk's calls cost little.
constexpr std::size_t kSequentialChunkBytes = std::size_t{64} << 10;

// Whether what is left of the input is known to fit in one chunk. A stream
// without a regular file behind it may be of any length.
bool fits_one_chunk(std::FILE* in) {
  const int fd = fileno(in);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const off_t position = ftello(in);
  return position >= 0 && st.st_size - position <= static_cast<off_t>(kChunkBytes);
}

// The whole pass in the calling thread, through one buffer on its stack.
PassOutcome run_sequential(std::FILE* in, std::FILE* out, ChunkTransform& transform) {
  std::array<std::uint8_t, kSequentialChunkBytes> buffer;
  ChunkWriter writer(out);
  std::size_t used = 0;
  PassOutcome outcome = PassOutcome::done;
  for (std::uint64_t offset = 0;; offset += buffer.size()) {
    Chunk chunk{.data = buffer, .offset = offset};
    const bool read = read_chunk(in, chunk);
    used = std::max(used, chunk.filled);
    if (!read) {
      outcome = PassOutcome::read_failed;
      break;
    }
    transform.transform(chunk);
    transform.in_order(chunk);
    print_dots(chunk.dots);
    used = std::max(used, chunk.to_write);
    if (!writer.write(std::span(buffer).first(chunk.to_write))) {
      outcome = PassOutcome::write_failed;
      break;
    }
    if (chunk.last) break;
  }
  // The buffer held plain text.
  secure_wipe(buffer.data(), used);
  return outcome;
}

}  // namespace

bool read_chunk(std::FILE* in, Chunk& chunk) {
  chunk.filled = std::fread(chunk.data.data(), 1, chunk.data.size(), in);
  chunk.last = chunk.filled < chunk.data.size();
  return !chunk.last || std::ferror(in) == 0;
}

PassOutcome run_chunked_pass(std::FILE* in, std::FILE* out, ChunkTransform& transform) {
  if (fits_one_chunk(in)) return run_sequential(in, out, transform);
  return run_threaded(in, out, transform, pass_workers());
}

bool pass_needs_block_loops(PassOutcome outcome) {
  switch (outcome) {
    case PassOutcome::done:
      return false;
    case PassOutcome::write_failed:
      fatal_write_error();
    case PassOutcome::read_failed:
      fatal_read_error();
    case PassOutcome::unavailable:
      break;
  }
  return true;
}

}  // namespace corvexan
