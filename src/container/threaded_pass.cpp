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

#include "container/chunk_writer.hpp"
#include "container/chunked_pass.hpp"
#include "container/progress.hpp"
#include "idea/wipe.hpp"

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
               std::uint8_t* pool)
      : in_(in), transform_(transform), writer_(out), workers_(workers), pool_(pool) {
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
    {
      // Held until every thread runs, so nothing is read unless all do.
      std::unique_lock lock(mutex_);
      try {
        for (; started_ < workers_; ++started_) {
          threads_[started_] = std::thread([this, i = started_] { work(i); });
        }
      } catch (const std::system_error&) {
        outcome_ = PassOutcome::unavailable;
      } catch (const std::bad_alloc&) {
        outcome_ = PassOutcome::unavailable;
      }
      if (outcome_ == PassOutcome::unavailable) stop_ = true;
      go_ = true;
    }
    changed_.notify_all();
    for (unsigned i = 0; i < started_; ++i) threads_[i].join();
    return outcome_;
  }

 private:
  std::span<std::uint8_t> buffer(unsigned i) const {
    return {pool_ + i * kSlotBytes + shift_, kChunkBytes};
  }

  void work(unsigned i) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return go_; });
    }
    Chunk chunk;
    for (;;) {
      bool read_failed = false;
      std::uint64_t n = 0;
      {
        const std::lock_guard lock(read_mutex_);
        if (stop_ || reading_done_) return;
        n = next_to_read_++;
        chunk = Chunk{.data = buffer(i), .offset = n * kChunkBytes};
        read_failed = !read_chunk(in_, chunk);
        reading_done_ = chunk.last || read_failed;
      }
      used_[i] = std::max(used_[i], chunk.filled);
      if (!read_failed) transform_.transform(chunk);
      used_[i] = std::max(used_[i], chunk.to_write);
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || next_to_write_ == n; });
      if (stop_) return;
      lock.unlock();
      const PassOutcome outcome = finish(chunk, read_failed);
      lock.lock();
      ++next_to_write_;
      if (outcome != PassOutcome::done || chunk.last) {
        outcome_ = outcome;
        stop_ = true;
      }
      lock.unlock();
      changed_.notify_all();
      if (stop_) return;
    }
  }

  // In chunk order, one thread at a time.
  PassOutcome finish(Chunk& chunk, bool read_failed) {
    if (read_failed) return PassOutcome::read_failed;
    transform_.in_order(chunk);
    print_dots(chunk.dots);
    if (!writer_.write(chunk.data.first(chunk.to_write))) return PassOutcome::write_failed;
    return PassOutcome::done;
  }

  std::FILE* in_;
  ChunkTransform& transform_;
  ChunkWriter writer_;
  const unsigned workers_;
  std::uint8_t* const pool_;
  std::size_t shift_ = 0;
  std::array<std::size_t, kMaxWorkers> used_{};  // how much of each buffer held data
  std::array<std::thread, kMaxWorkers> threads_{};
  unsigned started_ = 0;

  std::mutex read_mutex_;  // the read turn; guards the two below
  std::uint64_t next_to_read_ = 0;
  bool reading_done_ = false;

  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::uint64_t next_to_write_ = 0;
  bool go_ = false;
  std::atomic<bool> stop_{false};
  PassOutcome outcome_ = PassOutcome::done;
};

}  // namespace

PassOutcome run_threaded(std::FILE* in, std::FILE* out, ChunkTransform& transform,
                         unsigned workers) {
  workers = std::clamp(workers, 1u, kMaxWorkers);
  Pool pool(static_cast<std::uint8_t*>(
      ::operator new[](workers* kSlotBytes, std::align_val_t{kPageBytes}, std::nothrow)));
  if (!pool) return PassOutcome::unavailable;
  ThreadedPass pass(in, out, transform, workers, pool.get());
  return pass.run();
}

}  // namespace corvexan
