// How many cipher threads a pass starts.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "container/chunked_pass.hpp"
#include "container/pipeline.hpp"

namespace corvexan {
namespace {

// Past this many, the cipher is no longer what limits a pass: reading and
// writing the bytes on their own threads is (measured on a 15-core AMD EPYC).
constexpr unsigned kEnoughWorkers = 4;

std::atomic<unsigned> forced{0};

// Cores this process may run on.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace

unsigned pass_workers() {
  const unsigned n = forced.load(std::memory_order_relaxed);
  if (n != 0) return std::min(n, kMaxWorkers);
  static const unsigned measured = std::min(usable_cores(), kEnoughWorkers);
  return measured;
}

void force_pass_workers(unsigned n) {
  forced.store(n, std::memory_order_relaxed);
}

}  // namespace corvexan
