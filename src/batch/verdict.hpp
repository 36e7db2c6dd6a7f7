// What check reads in one container beyond its layout: whether its last
// block decrypts to the zero fill under a pass phrase. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "container/layout.hpp"
#include "idea/idea.hpp"

namespace corvexan::batch {

// True when the stored block (as the file holds it) decrypts, under the
// working key, to plain bytes whose last `fill_bytes` are all zero: the check
// dw makes before it replaces anything. A wrong key passes by chance with
// odds of 1 in 2^(8 * fill_bytes).
bool fill_decrypts_to_zero(std::span<const std::uint8_t, 8> stored, unsigned fill_bytes,
                           std::span<const uint16, 8> key);

// How check names a container form.
const char* verdict_name(ContainerForm form);

}  // namespace corvexan::batch
