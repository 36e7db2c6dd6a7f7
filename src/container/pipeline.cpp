#include "container/pipeline.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "idea/wipe.hpp"

namespace corvexan {
namespace {

// Two buffers in flight on each side of the cipher keep all three stages busy.
constexpr std::size_t kSlots = 4;
constexpr int kEndOfWork = -1;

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
      : in_(in), out_(out), transform_(transform), memory_(new std::uint8_t[kSlots * kChunkBytes]) {
    for (std::size_t i = 0; i < kSlots; ++i) slots_[i].data = memory_.get() + i * kChunkBytes;
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  // The buffers held plain text.
  ~Pipeline() { secure_wipe(memory_.get(), kSlots * kChunkBytes); }

  bool run() {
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
    if (std::fwrite(slot.data, 1, slot.to_write, out_) != slot.to_write) write_failed_ = true;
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
  ChunkTransform& transform_;
  std::unique_ptr<std::uint8_t[]> memory_;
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
