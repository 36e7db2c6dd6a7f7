#include "container/pipeline.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "base/wipe.hpp"
#include "container/chunk_writer.hpp"
#include "container/chunked_pass.hpp"
#include "os/os.hpp"

namespace corvexan {
namespace {

// Large enough that a chunk's calls cost little, small enough to stay in a
// core's cache from the read to the write.
constexpr std::size_t kSequentialChunkBytes = std::size_t{64} << 10;

// Where the caller lends no buffer and the heap has none: small enough for
// any thread's stack.
constexpr std::size_t kFallbackChunkBytes = 4096;

// Whether what is left of the input is known to fit in one chunk. A stream
// without a regular file behind it may be of any length.
bool fits_one_chunk(std::FILE* in) {
  const std::int64_t left = os::bytes_left_in_file(in);
  return left >= 0 && left <= static_cast<std::int64_t>(kChunkBytes);
}

// Wipes the part of a buffer that held data when it goes out of scope.
class UsedBytes {
 public:
  explicit UsedBytes(std::span<std::uint8_t> buffer) : buffer_(buffer) {}
  UsedBytes(const UsedBytes&) = delete;
  UsedBytes& operator=(const UsedBytes&) = delete;
  ~UsedBytes() { secure_wipe(buffer_.data(), used_); }

  void note(std::size_t bytes) { used_ = std::max(used_, bytes); }

 private:
  std::span<std::uint8_t> buffer_;
  std::size_t used_ = 0;
};

// The whole pass in the calling thread, through `buffer`.
PassOutcome run_sequential(std::FILE* in, std::FILE* out, ChunkTransform& transform,
                           const PassSettings& settings, std::span<std::uint8_t> buffer) {
  UsedBytes used(buffer);  // the buffer held plain text
  ChunkWriter writer(out);
  for (std::uint64_t offset = 0;; offset += buffer.size()) {
    Chunk chunk{.data = buffer, .offset = offset};
    const bool read = read_chunk(in, chunk);
    used.note(chunk.filled);
    if (!read) return PassOutcome::read_failed;
    transform.transform(chunk);
    used.note(chunk.to_write);
    const PassOutcome finished = finish_chunk(transform, chunk, writer, settings.progress);
    if (finished != PassOutcome::done) return finished;
    if (chunk.last) return PassOutcome::done;
  }
}

// The sequential pass in a buffer of its own: the heap's, else a small one
// on the stack, in a frame of its own so that a caller's run under a small
// stack limit never pays for it.
[[gnu::noinline]] PassOutcome run_in_own_buffer(std::FILE* in, std::FILE* out,
                                                ChunkTransform& transform,
                                                const PassSettings& settings) {
  const std::unique_ptr<std::uint8_t[]> own(new (std::nothrow) std::uint8_t[kSequentialChunkBytes]);
  if (own) return run_sequential(in, out, transform, settings, {own.get(), kSequentialChunkBytes});
  std::array<std::uint8_t, kFallbackChunkBytes> small;
  return run_sequential(in, out, transform, settings, small);
}

// The sequential pass in the caller's buffer, else in one of its own.
PassOutcome run_in_calling_thread(std::FILE* in, std::FILE* out, ChunkTransform& transform,
                                  const PassSettings& settings, PassProbe* probe) {
  record_pass_threads(probe, 0);
  if (settings.buffer.empty()) return run_in_own_buffer(in, out, transform, settings);
  return run_sequential(in, out, transform, settings, settings.buffer);
}

PassOutcome run_pass(std::FILE* in, std::FILE* out, ChunkTransform& transform,
                     const PassSettings& settings, PassProbe* probe) {
  const unsigned workers = settings.workers == 0 ? pass_workers() : settings.workers;
  // The caller's choice first: a pass on one thread in a lent buffer asks
  // nothing of the file system (two calls per small file of a batch run).
  if ((workers > 1 || settings.buffer.empty()) && !fits_one_chunk(in)) {
    const PassOutcome outcome = run_threaded(in, out, transform, workers, settings.progress, probe);
    if (outcome != PassOutcome::unavailable) return outcome;
  }
  return run_in_calling_thread(in, out, transform, settings, probe);
}

}  // namespace

bool read_chunk(std::FILE* in, Chunk& chunk) {
  chunk.filled = std::fread(chunk.data.data(), 1, chunk.data.size(), in);
  chunk.last = chunk.filled < chunk.data.size();
  return !chunk.last || std::ferror(in) == 0;
}

PassOutcome finish_chunk(ChunkTransform& transform, Chunk& chunk, ChunkWriter& writer,
                         const PassProgress& progress) {
  transform.in_order(chunk);
  if (progress.report != nullptr &&
      !progress.report(progress.context, chunk.dots, chunk.offset + chunk.filled)) {
    return PassOutcome::stopped;
  }
  return writer.write(chunk.data.first(chunk.to_write)) ? PassOutcome::done
                                                        : PassOutcome::write_failed;
}

PassEnd run_chunked_pass(std::FILE* in, std::FILE* out, ChunkTransform& transform,
                         const PassSettings& settings, PassProbe* probe) {
  switch (run_pass(in, out, transform, settings, probe)) {
    case PassOutcome::write_failed:
      return PassEnd::write_failed;
    case PassOutcome::read_failed:
      return PassEnd::read_failed;
    case PassOutcome::stopped:
      return PassEnd::stopped;
    case PassOutcome::done:
    case PassOutcome::unavailable:
      break;
  }
  return PassEnd::done;
}

}  // namespace corvexan
