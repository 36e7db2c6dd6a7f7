// Printing of the progress dots a pass counts (see Progress), while `noisy`
// is set.
#pragma once

#include <cstdint>

namespace corvexan {

// Prints `dots` dots on standard output if `noisy` is set.
void print_dots(std::uint64_t dots);

}  // namespace corvexan
