/*
 * Turns a pass's progress reports into dots on standard output, written in runs from a constant
 * array.
 */
#include "driver/dots.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "container/container.hpp"
#include "driver/stream.hpp"

namespace corvexan {
namespace {

constexpr auto kDots = [] {
  std::array<char, 512> dots{};
  dots.fill('.');
  return dots;
}();

}  // namespace

PassProgress dots_on_stdout() {
  return {.report =
              [](void*, std::uint64_t dots, std::uint64_t) {
                print_dots(dots);
                // False would stop the pass, so printing dots never does.
                return true;
              },
          .context = nullptr};
}

void print_dots(std::uint64_t dots) {
  if (!noisy) return;
  while (dots > 0) {
    // For example, 1300 dots go out as 512, 512 and 276.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(dots, kDots.size()));
    std::fwrite(kDots.data(), 1, n, stdout);
    dots -= n;
  }
}

}  // namespace corvexan
