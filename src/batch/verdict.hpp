// What check says of one container: its layout and, with pass phrases,
// which of them its last block decrypts to the zero fill with. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "container/layout.hpp"
#include "idea/idea.hpp"

namespace corvexan::batch {

// The block that holds the end of the plain bytes and the fill after them:
// where it starts in the file, and how many of its bytes are fill (1 to 8).
struct FillBlock {
  std::uint64_t offset = 0;
  unsigned fill_bytes = 0;
};
FillBlock fill_block_of(std::int32_t length);

// True when the stored block (as the file holds it) decrypts, under the
// working key, to plain bytes whose last `fill_bytes` are all zero: the check
// dw makes before it replaces anything. A wrong key passes by chance with
// odds of 1 in 2^(8 * fill_bytes).
bool fill_decrypts_to_zero(std::span<const std::uint8_t, 8> stored, unsigned fill_bytes,
                           std::span<const uint16, 8> key);

const char* verdict_name(LayoutVerdict verdict);

}  // namespace corvexan::batch
