#include "container/pipeline.hpp"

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
#include "idea/wipe.hpp"

namespace corvexan {
namespace {

// Two buffers in flight on each side of the cipher keep all three stages busy.
constexpr std::size_t kSlots = 4;
constexpr int kEndOfWork = -1;
// Each slot has a page to spare so its chunk can start anywhere within a page.
constexpr std::size_t kSlotBytes = kChunkBytes + kPageBytes;
constexpr std::size_t kPoolBytes = kSlots * kSlotBytes;

struct Slot {
  std::uint8_t* data = nullptr;
  std::size_t filled = 0;
  std::size_t to_write = 0;
  std::size_t used = 0;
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
        transform_(transform),
        writer_(out),
        memory_(static_cast<std::uint8_t*>(
            ::operator new[](kPoolBytes, std::align_val_t{kPageBytes}))) {
    // Copies between the page cache and a buffer whose page offsets differ by
    // only a few bytes run several times slower (4K aliasing). Both passes'
    // files sit within a few bytes of a page boundary, so the chunks start
    // half a page away from where their bytes land in the output.
    const std::size_t shift = (writer_.start_page_offset() + kPageBytes / 2) % kPageBytes;
    for (std::size_t i = 0; i < kSlots; ++i) {
      slots_[i].data = memory_.get() + i * kSlotBytes + shift;
    }
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  // The buffers held plain text.
  ~Pipeline() {
    for (const Slot& slot : slots_) secure_wipe(slot.data, slot.used);
  }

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
      note_use(slot);
      write_from(slot);
    } while (!slot.last && !write_failed_);
    return !write_failed_;
  }

  // How much of a slot ever held data, so only that is wiped.
  static void note_use(Slot& slot) {
    slot.used = std::max({slot.used, slot.filled, slot.to_write});
  }

  void read_into(Slot& slot) {
    slot.filled = std::fread(slot.data, 1, kChunkBytes, in_);
    slot.last = slot.filled < kChunkBytes;
  }

  void write_from(Slot& slot) {
    if (write_failed_ || slot.to_write == 0) return;
    if (!writer_.write({slot.data, slot.to_write})) write_failed_ = true;
  }

  void read_slots() {
    for (;;) {
      Slot& slot = slots_[static_cast<std::size_t>(free_.pop())];
      if (stop_reading_) {
        slot.filled = 0;
        slot.last = true;
        slot.abandoned = true;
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
      note_use(slot);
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
  ChunkTransform& transform_;
  ChunkWriter writer_;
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
