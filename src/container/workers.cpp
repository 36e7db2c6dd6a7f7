// How many cipher threads a pass starts.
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

}  // namespace corvexan
