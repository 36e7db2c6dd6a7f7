// The chunked pass over several threads. Chunk n always lives in slot
// n % slots: the reader fills slots in order, and the writer frees them in
// the same order, so no queue is needed, only each slot's stage.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "container/chunk_writer.hpp"
#include "container/chunked_pass.hpp"
#include "idea/wipe.hpp"

namespace corvexan {
namespace {

// Besides one chunk per cipher thread, one being read and one being written.
constexpr std::size_t kSpareSlots = 2;
constexpr std::size_t kMaxSlots = kMaxWorkers + kSpareSlots;
// Each slot has a page to spare so its chunk can start anywhere within a page.
constexpr std::size_t kSlotBytes = kChunkBytes + kPageBytes;

enum class Stage { free, read, ciphered };

struct Slot {
  Chunk chunk;
  Stage stage = Stage::free;
  bool read_failed = false;
  std::size_t used = 0;  // how much of it ever held data, so only that is wiped
};

struct PoolDelete {
  void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{kPageBytes}); }
};
using Pool = std::unique_ptr<std::uint8_t[], PoolDelete>;

class ThreadedPass {
 public:
  ThreadedPass(std::FILE* in, std::FILE* out, ChunkTransform& transform, unsigned workers,
               std::uint8_t* pool)
      : in_(in),
        transform_(transform),
        writer_(out),
        workers_(workers),
        slots_(workers + kSpareSlots) {
    // Copies between the page cache and a buffer whose page offsets differ by
    // only a few bytes run several times slower (4K aliasing). Both passes'
    // files sit within a few bytes of a page boundary, so the chunks start
    // half a page away from where their bytes land in the output.
    const std::size_t shift = (writer_.start_page_offset() + kPageBytes / 2) % kPageBytes;
    for (std::size_t i = 0; i < slots_; ++i) {
      slot_[i].chunk.data = {pool + i * kSlotBytes + shift, kChunkBytes};
    }
  }
  ThreadedPass(const ThreadedPass&) = delete;
  ThreadedPass& operator=(const ThreadedPass&) = delete;
  // The buffers held plain text.
  ~ThreadedPass() {
    for (const Slot& slot : slot_) secure_wipe(slot.chunk.data.data(), slot.used);
  }

  PassOutcome run() {
    if (!start_threads()) {
      stop_and_join();
      return PassOutcome::unavailable;
    }
    const PassOutcome outcome = write_chunks();
    stop_and_join();
    return outcome;
  }

 private:
  Slot& slot(std::uint64_t n) { return slot_[n % slots_]; }

  // The reader starts last, so nothing is read unless every thread runs.
  bool start_threads() {
    try {
      for (unsigned i = 0; i < workers_; ++i) {
        threads_[started_] = std::thread([this] { cipher_chunks(); });
        ++started_;
      }
      threads_[started_] = std::thread([this] { read_chunks(); });
      ++started_;
      return true;
    } catch (const std::system_error&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  void stop_and_join() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::size_t i = 0; i < started_; ++i) threads_[i].join();
  }

  void set_stage(Slot& s, Stage stage) {
    {
      const std::lock_guard lock(mutex_);
      s.stage = stage;
      if (stage == Stage::read) {
        ++read_;
        if (s.chunk.last) reading_done_ = true;
      }
    }
    changed_.notify_all();
  }

  void read_chunks() {
    for (std::uint64_t n = 0;; ++n) {
      Slot& s = slot(n);
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || s.stage == Stage::free; });
        if (stop_) return;
      }
      s.chunk = Chunk{.data = s.chunk.data, .offset = n * kChunkBytes};
      s.read_failed = !read_chunk(in_, s.chunk);
      if (s.read_failed) s.chunk.last = true;
      s.used = std::max(s.used, s.chunk.filled);
      set_stage(s, Stage::read);
      if (s.chunk.last) return;
    }
  }

  void cipher_chunks() {
    for (;;) {
      std::uint64_t n = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_to_cipher_ < read_ || reading_done_; });
        if (stop_ || next_to_cipher_ == read_) return;
        n = next_to_cipher_++;
      }
      Slot& s = slot(n);
      if (!s.read_failed) transform_.transform(s.chunk);
      s.used = std::max(s.used, s.chunk.to_write);
      set_stage(s, Stage::ciphered);
    }
  }

  PassOutcome write_chunks() {
    for (std::uint64_t n = 0;; ++n) {
      Slot& s = slot(n);
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return s.stage == Stage::ciphered; });
      }
      if (s.read_failed) return PassOutcome::read_failed;
      transform_.in_order(s.chunk);
      s.used = std::max(s.used, s.chunk.to_write);
      if (!writer_.write(s.chunk.data.first(s.chunk.to_write))) return PassOutcome::write_failed;
      if (s.chunk.last) return PassOutcome::done;
      set_stage(s, Stage::free);
    }
  }

  std::FILE* in_;
  ChunkTransform& transform_;
  ChunkWriter writer_;
  const unsigned workers_;
  const std::size_t slots_;
  std::array<Slot, kMaxSlots> slot_{};
  std::array<std::thread, kMaxWorkers + 1> threads_{};
  std::size_t started_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_, as is every slot's stage:
  std::uint64_t read_ = 0;            // chunks read
  std::uint64_t next_to_cipher_ = 0;  // the next chunk a cipher thread takes
  bool reading_done_ = false;         // the last chunk is read
  bool stop_ = false;                 // every thread leaves at its next wait
};

}  // namespace

PassOutcome run_threaded(std::FILE* in, std::FILE* out, ChunkTransform& transform,
                         unsigned workers) {
  workers = std::clamp(workers, 1u, kMaxWorkers);
  const std::size_t bytes = (workers + kSpareSlots) * kSlotBytes;
  Pool pool(static_cast<std::uint8_t*>(
      ::operator new[](bytes, std::align_val_t{kPageBytes}, std::nothrow)));
  if (!pool) return PassOutcome::unavailable;
  ThreadedPass pass(in, out, transform, workers, pool.get());
  return pass.run();
}

}  // namespace corvexan
