// How many cipher threads a pass starts.
#include <algorithm>

#include "container/chunked_pass.hpp"
#include "container/pipeline.hpp"
#include "os/os.hpp"

namespace corvexan {
namespace {

// Past this many, the cipher is no longer what limits a pass: reading and
// writing the bytes on their own threads is (measured on a 15-core AMD EPYC).
constexpr unsigned kEnoughWorkers = 4;

}  // namespace

unsigned pass_workers() {
  // Measured once: the cores this process may run on do not change under it.
  static const unsigned measured = std::min(os::core_count(), kEnoughWorkers);
  return measured;
}

}  // namespace corvexan
