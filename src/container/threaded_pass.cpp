// The chunked pass over several threads. Each thread takes the next chunk,
// reads it, ciphers it and writes it, all through its own buffer, so the
// bytes stay in that core's cache from the read to the write. Reads take
// turns in chunk order, and so do writes, so the input is read and the
// output written exactly as one sequential pass would.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "base/registers.hpp"
#include "base/wipe.hpp"
#include "container/chunk_writer.hpp"
#include "container/chunked_pass.hpp"

namespace corvexan {
namespace {

// Each buffer has a page to spare so its chunk can start anywhere within a page.
constexpr std::size_t kSlotBytes = kChunkBytes + kPageBytes;

struct PoolDelete {
  void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{kPageBytes}); }
};
using Pool = std::unique_ptr<std::uint8_t[], PoolDelete>;

class ThreadedPass {
 public:
  ThreadedPass(std::FILE* in, std::FILE* out, ChunkTransform& transform, unsigned workers,
               std::uint8_t* pool, const PassProgress& progress, PassProbe* probe)
      : in_(in),
        transform_(transform),
        writer_(out),
        workers_(workers),
        pool_(pool),
        progress_(progress),
        probe_(probe) {
    // Copies between the page cache and a buffer whose page offsets differ by
    // only a few bytes run several times slower (4K aliasing). Both passes'
    // files sit within a few bytes of a page boundary, so the chunks start
    // half a page away from where their bytes land in the output.
    shift_ = (writer_.start_page_offset() + kPageBytes / 2) % kPageBytes;
  }
  ThreadedPass(const ThreadedPass&) = delete;
  ThreadedPass& operator=(const ThreadedPass&) = delete;
  // The buffers held plain text.
  ~ThreadedPass() {
    for (unsigned i = 0; i < workers_; ++i) secure_wipe(buffer(i).data(), used_[i]);
  }

  PassOutcome run() {
    // The subkeys were just made through vector registers: each thread would
    // start with a copy of them, and starting one may save them on a stack.
    clear_vector_registers();
    start_threads();
    for (unsigned i = 0; i < started_; ++i) threads_[i].join();
    record_pass_threads(probe_, started_);
    return started_ == 0 ? PassOutcome::unavailable : outcome_;
  }

 private:
  // As many threads as can be had, up to workers_; those that start run the
  // pass between them, whatever the others' fate.
  void start_threads() {
    const unsigned failing = probe_ != nullptr ? probe_->faults.failing_start : 0;
    try {
      for (; started_ < workers_; ++started_) {
        if (started_ + 1 == failing) {
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        threads_[started_] = std::thread([this, i = started_] {
          work(i);
          // The thread's last calls into the C library may save its
          // registers, which held subkeys and plain text, on its stack.
          clear_vector_registers();
        });
      }
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }

  std::span<std::uint8_t> buffer(unsigned i) const {
    return {pool_ + i * kSlotBytes + shift_, kChunkBytes};
  }

  void work(unsigned i) {
    for (;;) {
      Chunk chunk{.data = buffer(i)};
      bool read_failed = false;
      if (!take_read_turn(chunk, read_failed)) return;
      used_[i] = std::max(used_[i], chunk.filled);
      if (!read_failed) transform_.transform(chunk);
      used_[i] = std::max(used_[i], chunk.to_write);
      if (!take_write_turn(chunk, read_failed)) return;
    }
  }

  // Reads the next chunk of the input. False when the pass has stopped or
  // the input was read to its end.
  bool take_read_turn(Chunk& chunk, bool& read_failed) {
    const std::lock_guard lock(read_mutex_);
    if (stop_ || reading_done_) return false;
    chunk.offset = next_to_read_++ * kChunkBytes;
    read_failed = !read_chunk(in_, chunk);
    reading_done_ = chunk.last;  // a failed read is the last
    return true;
  }

  // Finishes the chunk once every chunk before it is written. False when the
  // pass stopped before its turn (it is not written) or ends with it.
  bool take_write_turn(Chunk& chunk, bool read_failed) {
    const std::uint64_t n = chunk.offset / kChunkBytes;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stop_ || next_to_write_ == n; });
    if (stop_) return false;
    lock.unlock();
    PassOutcome outcome = PassOutcome::read_failed;
    if (!read_failed) {
      outcome = finish_chunk(transform_, chunk, writer_, progress_);
    }
    lock.lock();
    ++next_to_write_;
    const bool ends = outcome != PassOutcome::done || chunk.last;
    if (ends) {
      outcome_ = outcome;
      stop_ = true;
    }
    lock.unlock();
    changed_.notify_all();
    return !ends;
  }

  std::FILE* in_;
  ChunkTransform& transform_;
  ChunkWriter writer_;
  const unsigned workers_;
  std::uint8_t* const pool_;
  const PassProgress progress_;
  PassProbe* const probe_;
  std::size_t shift_ = 0;
  std::array<std::size_t, kMaxWorkers> used_{};  // how much of each buffer held data
  std::array<std::thread, kMaxWorkers> threads_{};
  unsigned started_ = 0;

  std::mutex read_mutex_;  // the read turn; guards the two below
  std::uint64_t next_to_read_ = 0;
  bool reading_done_ = false;

  std::mutex mutex_;  // the write turn; guards the two below
  std::condition_variable changed_;
  std::uint64_t next_to_write_ = 0;
  PassOutcome outcome_ = PassOutcome::done;

  // Set under mutex_, so that the write turn's waits see it; atomic, as the
  // read turn checks it under read_mutex_ alone.
  std::atomic<bool> stop_{false};
};

}  // namespace

PassOutcome run_threaded(std::FILE* in, std::FILE* out, ChunkTransform& transform, unsigned workers,
                         const PassProgress& progress, PassProbe* probe) {
  workers = std::clamp(workers, 1u, kMaxWorkers);
  Pool pool(static_cast<std::uint8_t*>(
      ::operator new[](workers* kSlotBytes, std::align_val_t{kPageBytes}, std::nothrow)));
  if (!pool || (probe != nullptr && probe->faults.no_buffers)) return PassOutcome::unavailable;
  ThreadedPass pass(in, out, transform, workers, pool.get(), progress, probe);
  return pass.run();
}

}  // namespace corvexan
