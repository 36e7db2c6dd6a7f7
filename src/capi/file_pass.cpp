#include "capi/file_pass.hpp"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <thread>

#include "base/wipe.hpp"
#include "container/pipeline.hpp"

namespace corvexan::capi {
namespace {

// Buffers of plain text, wiped before they are freed.
class WipedBuffer {
 public:
  explicit WipedBuffer(std::size_t size)
      : data_(new (std::nothrow) std::uint8_t[size]), size_(data_ ? size : 0) {}
  ~WipedBuffer() {
    if (data_) secure_wipe(data_.get(), size_);
  }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  explicit operator bool() const { return data_ != nullptr; }
  std::span<std::uint8_t> bytes() { return {data_.get(), size_}; }
  char* chars() { return reinterpret_cast<char*>(data_.get()); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_;
};

constexpr std::size_t kStreamBuffer = 64 * 1024;

struct StreamClose {
  void operator()(std::FILE* fp) const { (void)std::fclose(fp); }
};
using Stream = std::unique_ptr<std::FILE, StreamClose>;

Stream stream_over(const os::File& file, const char* mode, WipedBuffer& buffer) {
  Stream stream(os::open_stream(file, mode));
  if (stream && std::setvbuf(stream.get(), buffer.chars(), _IOFBF, buffer.size()) != 0) {
    stream.reset();
  }
  return stream;
}

// The pass's report, on whichever thread writes a chunk, handed to the
// calling thread one chunk at a time: the writer waits until the caller has
// seen it, so every chunk is reported and the cancel flag is read between
// chunks.
class Relay {
 public:
  Relay(const FileCallOptions& options, std::uint64_t total) : options_(options), total_(total) {}

  static bool report(void* self, std::uint64_t, std::uint64_t bytes_read) {
    return static_cast<Relay*>(self)->post(bytes_read);
  }

  // On the calling thread, until finish(): the callback and the flag.
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return pending_ || finished_; });
      if (!pending_) return;
      const std::uint64_t done = done_;
      lock.unlock();
      meet(done);
      lock.lock();
      pending_ = false;
      changed_.notify_all();
    }
  }

  // The calling thread's own report, where the pass runs on it.
  bool meet(std::uint64_t done) {
    if (options_.progress != nullptr) options_.progress(options_.user, done, total_);
    last_ = done;
    if (options_.cancelled()) stop_ = true;
    return !stop_;
  }

  static bool report_here(void* self, std::uint64_t, std::uint64_t bytes_read) {
    return static_cast<Relay*>(self)->meet(bytes_read);
  }

  void finish() {
    const std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  std::uint64_t last() const { return last_; }
  bool watched() const { return options_.progress != nullptr || options_.cancel != nullptr; }

 private:
  bool post(std::uint64_t bytes_read) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    done_ = bytes_read;
    pending_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !pending_; });
    return !stop_;
  }

  const FileCallOptions& options_;
  const std::uint64_t total_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t done_ = 0;
  bool pending_ = false;
  bool finished_ = false;
  bool stop_ = false;       // written by the calling thread under the lock (serve) or alone
  std::uint64_t last_ = 0;  // the calling thread's
};

PassEnd pass(Direction direction, const KeyWords& key, std::FILE* in, std::FILE* out,
             std::int64_t size, const PassSettings& settings, bool& fill_zero) {
  if (direction == Direction::encrypt) {
    return encrypt_pass(in, out, key, static_cast<std::int32_t>(size), settings);
  }
  DecryptionSummary summary;
  const PassEnd end = decrypt_pass(in, out, key, settings, summary);
  fill_zero = summary.fill_was_zero;
  return end;
}

unsigned threads_for(const FileCallOptions& options, std::int64_t size) {
  if (size <= static_cast<std::int64_t>(kChunkBytes)) return 1;
  return options.threads == 0 ? pass_workers() : options.threads;
}

// The pass itself, reporting through the relay: directly on this thread when
// the pass runs here, else from a thread of its own while this one serves.
PassEnd relayed_pass(Direction direction, const KeyWords& key, std::FILE* in, std::FILE* out,
                     std::int64_t size, PassSettings settings, Relay& relay, bool& fill_zero) {
  const bool watched = relay.watched();
  if (settings.workers <= 1 || !watched) {
    settings.progress = {watched ? Relay::report_here : nullptr, &relay};
    return pass(direction, key, in, out, size, settings, fill_zero);
  }
  settings.progress = {Relay::report, &relay};
  PassEnd end = PassEnd::done;
  std::thread runner;
  try {
    runner = std::thread([&] {
      end = pass(direction, key, in, out, size, settings, fill_zero);
      relay.finish();
    });
  } catch (const std::system_error&) {
    // No thread to spare: the pass runs here, on one thread.
    settings.workers = 1;
    settings.progress = {Relay::report_here, &relay};
    return pass(direction, key, in, out, size, settings, fill_zero);
  }
  relay.serve();
  runner.join();
  return end;
}

}  // namespace

FilePassEnd run_file_pass(Direction direction, const KeyWords& key, const os::File& input,
                          std::int64_t size, const os::File& temp, const FileCallOptions& options) {
  FilePassEnd result;
  WipedBuffer chunk(kChunkBytes), in_buffer(kStreamBuffer), out_buffer(kStreamBuffer);
  if (!chunk || !in_buffer || !out_buffer) {
    result.end = PassEnd::read_failed;
    result.no_memory = true;
    return result;
  }
  Stream in = stream_over(input, "rb", in_buffer);
  Stream out = stream_over(temp, "w+b", out_buffer);
  if (!in || !out) {
    result.why = os::last_failure();
    result.end = PassEnd::write_failed;
    return result;
  }
  const auto total = static_cast<std::uint64_t>(size);
  Relay relay(options, total);
  PassSettings settings;
  settings.workers = threads_for(options, size);
  settings.buffer = chunk.bytes();
  result.end =
      relayed_pass(direction, key, in.get(), out.get(), size, settings, relay, result.fill_zero);
  if (result.end != PassEnd::done) result.why = os::last_failure();
  in.reset();
  result.closed = std::fclose(out.release()) == 0;
  if (!result.closed && result.end == PassEnd::done) result.why = os::last_failure();
  // The last report, where the pass's own did not reach the end.
  if (result.end == PassEnd::done && result.closed && relay.last() != total && !relay.meet(total)) {
    result.end = PassEnd::stopped;
  }
  return result;
}

}  // namespace corvexan::capi
