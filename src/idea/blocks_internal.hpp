// The cipher kernels behind cipher_idea_blocks. Each SIMD kernel transforms
// the leading whole steps of the blocks it is given and returns how many
// blocks that was; the next narrower kernel finishes the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "idea/blocks.hpp"
#include "idea/idea.hpp"

namespace corvexan::detail {

// Blocks held in flight at once by each kernel's main loop, the fastest
// measured on an AMD EPYC (Zen 3): independent groups hide the latency of the
// multiplication chains, which outweighs the registers they spill. More scalar
// lanes than 6 slowed it down, or got it vectorised by the compiler.
inline constexpr std::size_t kScalarLanes = 6;
inline constexpr std::size_t kSse2Groups = 4;  // of 8 blocks
inline constexpr std::size_t kAvx2Groups = 6;  // of 16 blocks

// Whether subkey i multiplies: z1, z4, z5, z6 of each round and z1, z4 of
// the output transform.
constexpr bool multiplies(std::size_t i) {
  const std::size_t j = i % 6;
  return j == 0 || j == 3 || j == 4 || j == 5;
}

// All of in.size() / 8 blocks.
void idea_blocks_scalar(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                        const IDEAkey& Z, WordOrder in_order, WordOrder out_order);

#if defined(__x86_64__) || defined(__i386__)
#define CORVEXAN_X86 1

// A multiple of 8 blocks.
std::size_t idea_blocks_sse2(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                             const IDEAkey& Z, WordOrder in_order, WordOrder out_order);

// A multiple of 16 blocks.
std::size_t idea_blocks_avx2(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                             const IDEAkey& Z, WordOrder in_order, WordOrder out_order);
#endif

}  // namespace corvexan::detail
