// How many cipher threads a pass starts, and the faults tests force on it.
#include <algorithm>
#include <atomic>

#include "container/chunked_pass.hpp"
#include "container/pipeline.hpp"
#include "os/os.hpp"

namespace corvexan {
namespace {

// Past this many, the cipher is no longer what limits a pass: reading and
// writing the bytes on their own threads is (measured on a 15-core AMD EPYC).
constexpr unsigned kEnoughWorkers = 4;

std::atomic<unsigned> forced{0};
std::atomic<bool> no_buffers{false};
std::atomic<unsigned> failing_start{0};
std::atomic<unsigned> last_threads{0};

}  // namespace

unsigned pass_workers() {
  const unsigned n = forced.load(std::memory_order_relaxed);
  if (n != 0) return std::min(n, kMaxWorkers);
  static const unsigned measured = std::min(os::core_count(), kEnoughWorkers);
  return measured;
}

void force_pass_workers(unsigned n) {
  forced.store(n, std::memory_order_relaxed);
}

void force_pass_faults(PassFaults faults) {
  no_buffers.store(faults.no_buffers, std::memory_order_relaxed);
  failing_start.store(faults.failing_start, std::memory_order_relaxed);
}

PassFaults forced_pass_faults() {
  return {.no_buffers = no_buffers.load(std::memory_order_relaxed),
          .failing_start = failing_start.load(std::memory_order_relaxed)};
}

void record_pass_threads(unsigned n) {
  last_threads.store(n, std::memory_order_relaxed);
}

unsigned last_pass_threads() {
  return last_threads.load(std::memory_order_relaxed);
}

}  // namespace corvexan
