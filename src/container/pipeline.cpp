#include "container/pipeline.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "idea/wipe.hpp"

namespace corvexan {
namespace {

// Two buffers in flight on each side of the cipher keep all three stages busy.
constexpr std::size_t kSlots = 4;
constexpr int kEndOfWork = -1;
// Page-aligned buffers let the kernel copy whole pages to and from them.
constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kPoolBytes = kSlots * kChunkBytes;

struct Slot {
  std::uint8_t* data = nullptr;
  std::size_t filled = 0;
  std::size_t to_write = 0;
  bool last = false;
  bool abandoned = false;
};

// A blocking FIFO of slot numbers; it never holds more than every slot plus
// the end marker.
class SlotQueue {
 public:
  void push(int slot) {
    {
      const std::lock_guard lock(mutex_);
      ring_[(head_ + count_) % ring_.size()] = slot;
      ++count_;
    }
    ready_.notify_one();
  }

  int pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return count_ > 0; });
    const int slot = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return slot;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::array<int, kSlots + 1> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

class Pipeline {
 public:
  Pipeline(std::FILE* in, std::FILE* out, ChunkTransform& transform)
      : in_(in),
        out_(out),
        transform_(transform),
        memory_(static_cast<std::uint8_t*>(
            ::operator new[](kPoolBytes, std::align_val_t{kPageBytes}))) {
    for (std::size_t i = 0; i < kSlots; ++i) slots_[i].data = memory_.get() + i * kChunkBytes;
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  // The buffers held plain text.
  ~Pipeline() { secure_wipe(memory_.get(), kPoolBytes); }

  bool run() {
    if (std::fflush(out_) != 0) return false;
    out_fd_ = fileno(out_);
    try {
      return run_threaded();
    } catch (const std::system_error&) {
      return run_in_sequence();  // no threads to be had
    }
  }

 private:
  bool run_threaded() {
    for (std::size_t i = 0; i < kSlots; ++i) free_.push(static_cast<int>(i));
    std::thread writer([this] { write_slots(); });
    std::thread reader;
    try {
      reader = std::thread([this] { read_slots(); });
    } catch (...) {
      written_.push(kEndOfWork);
      writer.join();
      throw;
    }
    transform_slots();
    written_.push(kEndOfWork);
    reader.join();
    writer.join();
    return !write_failed_;
  }

  bool run_in_sequence() {
    Slot& slot = slots_[0];
    do {
      read_into(slot);
      slot.to_write = transform_.transform({slot.data, kChunkBytes}, slot.filled, slot.last);
      write_from(slot);
    } while (!slot.last && !write_failed_);
    return !write_failed_;
  }

  void read_into(Slot& slot) {
    slot.filled = std::fread(slot.data, 1, kChunkBytes, in_);
    slot.last = slot.filled < kChunkBytes;
  }

  void write_from(Slot& slot) {
    if (write_failed_ || slot.to_write == 0) return;
    if (!write_all(slot.data, slot.to_write)) write_failed_ = true;
  }

  // Whole chunks go straight to the descriptor, one call each, once the
  // stream's own buffer is flushed; a stream without one (in memory) keeps
  // its own writes.
  bool write_all(const std::uint8_t* data, std::size_t size) {
    if (out_fd_ < 0) return std::fwrite(data, 1, size, out_) == size;
    while (size > 0) {
      const ssize_t n = ::write(out_fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void read_slots() {
    for (;;) {
      Slot& slot = slots_[static_cast<std::size_t>(free_.pop())];
      if (stop_reading_) {
        slot = Slot{slot.data, 0, 0, true, true};
      } else {
        read_into(slot);
      }
      filled_.push(static_cast<int>(&slot - slots_.data()));
      if (slot.last) return;
    }
  }

  void transform_slots() {
    for (;;) {
      const int index = filled_.pop();
      Slot& slot = slots_[static_cast<std::size_t>(index)];
      slot.to_write = 0;
      if (!slot.abandoned && !write_failed_) {
        slot.to_write = transform_.transform({slot.data, kChunkBytes}, slot.filled, slot.last);
      }
      const bool last = slot.last;
      written_.push(index);
      if (last) return;
      if (write_failed_) stop_reading_ = true;
    }
  }

  void write_slots() {
    for (;;) {
      const int index = written_.pop();
      if (index == kEndOfWork) return;
      write_from(slots_[static_cast<std::size_t>(index)]);
      free_.push(index);
    }
  }

  std::FILE* in_;
  std::FILE* out_;
  int out_fd_ = -1;
  ChunkTransform& transform_;
  struct PageAlignedDelete {
    void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{kPageBytes}); }
  };
  std::unique_ptr<std::uint8_t[], PageAlignedDelete> memory_;
  std::array<Slot, kSlots> slots_{};
  SlotQueue free_, filled_, written_;
  std::atomic<bool> write_failed_{false};
  std::atomic<bool> stop_reading_{false};
};

}  // namespace

bool run_chunk_pipeline(std::FILE* in, std::FILE* out, ChunkTransform& transform) {
  Pipeline pipeline(in, out, transform);
  return pipeline.run();
}

}  // namespace corvexan
