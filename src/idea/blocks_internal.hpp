// The cipher kernels behind cipher_idea_blocks. Each kernel transforms the
// leading whole registers' worth of the blocks it is given and returns how
// many blocks that was; the next narrower kernel finishes the rest, and the
// scalar one, a block per register, takes every block left.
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
// Not measured on NEON hardware: it takes the width of SSE2, its twin.
inline constexpr std::size_t kNeonGroups = 4;  // of 8 blocks
// Under Node (V8) on the same machine; 3 measured alike, 2 and 6 slower.
inline constexpr std::size_t kSimd128Groups = 4;  // of 8 blocks

// Whether subkey i multiplies: z1, z4, z5, z6 of each round and z1, z4 of
// the output transform.
constexpr bool multiplies(std::size_t i) {
  const std::size_t j = i % 6;
  return j == 0 || j == 3 || j == 4 || j == 5;
}

// Which kernels this build has. SSE2 and AVX2 are checked at run time (SSE2
// is the x86-64 baseline); NEON is part of every aarch64 CPU, and its kernel
// takes little-endian lanes, as the SIMD128 one does. AVX2 on 32-bit x86, with its 8 registers, is
// left out.
#if defined(__x86_64__) || defined(__i386__)
#define CORVEXAN_HAS_SSE2 1
#endif
#if defined(__x86_64__)
#define CORVEXAN_HAS_AVX2 1
#endif
#if defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define CORVEXAN_HAS_NEON 1
#endif
// WebAssembly is little-endian; a module built with SIMD128 needs an engine
// that has it, so it is there whenever it was compiled in.
#if defined(__wasm_simd128__)
#define CORVEXAN_HAS_SIMD128 1
#endif

// All of in.size() / 8 blocks.
std::size_t idea_blocks_scalar(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                               const IDEAkey& Z, WordOrder in_order, WordOrder out_order);

#if CORVEXAN_HAS_SSE2
// A multiple of 8 blocks.
std::size_t idea_blocks_sse2(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                             const IDEAkey& Z, WordOrder in_order, WordOrder out_order);
#endif

#if CORVEXAN_HAS_AVX2
// A multiple of 16 blocks.
std::size_t idea_blocks_avx2(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                             const IDEAkey& Z, WordOrder in_order, WordOrder out_order);
#endif

#if CORVEXAN_HAS_NEON
// A multiple of 8 blocks.
std::size_t idea_blocks_neon(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                             const IDEAkey& Z, WordOrder in_order, WordOrder out_order);
#endif

#if CORVEXAN_HAS_SIMD128
// A multiple of 8 blocks.
std::size_t idea_blocks_simd128(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                const IDEAkey& Z, WordOrder in_order, WordOrder out_order);
#endif

}  // namespace corvexan::detail
