// Printing of the progress dots a pass counts (see Progress), while `noisy`
// is set.
#pragma once

#include <cstdint>

#include "container/container.hpp"

namespace corvexan {

// Prints `dots` dots on standard output if `noisy` is set.
void print_dots(std::uint64_t dots);

// A pass's progress as dots on standard output while `noisy` is set, as the
// reference passes print them.
PassProgress dots_on_stdout();

}  // namespace corvexan
