/*
 * Prints one dot for each 256 words begun, counted across calls, while noisy is set.
 */
#include "container/progress.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "container/stream.hpp"

namespace corvexan {

void Progress::advance(std::uint64_t words) {
  if (!noisy) return;
  // Rounded up, so the first word already earns a dot: 0 to 257 words gives 2.
  const std::uint64_t before = (count_ + 255) / 256;
  count_ += words;
  std::uint64_t dots = (count_ + 255) / 256 - before;
  static const std::string kDots(512, '.');
  while (dots > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(dots, kDots.size()));
    std::fwrite(kDots.data(), 1, n, stdout);
    dots -= n;
  }
}

}  // namespace corvexan
