// Many IDEA blocks at once, on bytes, with the fastest path the CPU supports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "idea/idea.hpp"

namespace corvexan {

enum class WordOrder { big_endian, little_endian };

enum class IdeaPath { scalar, sse2, avx2, neon, simd128 };

// Transforms in.size() / 8 blocks; in and out have the same size, a multiple
// of 8. Each block's four words are read from `in` in `in_order` and written
// to `out` in `out_order`. in and out may be the same buffer, but must not
// otherwise overlap. Gives exactly what cipher_idea gives block by block, on
// the path idea_path() names.
void cipher_idea_blocks(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                        const IDEAkey& Z, WordOrder in_order, WordOrder out_order);

// The same on `path`, for the tests and benchmarks of each path; a path the
// CPU lacks is not taken, and the default one runs instead.
void cipher_idea_blocks(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                        const IDEAkey& Z, WordOrder in_order, WordOrder out_order, IdeaPath path);

// The path cipher_idea_blocks takes without one: the widest one the CPU and OS
// support, unless the build links a choice of its own over
// corvexan_idea_path_choice (the test binaries forced to one path do).
IdeaPath idea_path();
const char* idea_path_name(IdeaPath path);
bool idea_path_supported(IdeaPath path);

// The widest path the CPU and OS support.
IdeaPath default_idea_path();

// The blocks a path transforms in one step of its main loop; calls with a
// multiple of it leave no tail to narrower paths.
std::size_t idea_blocks_per_step(IdeaPath path);

}  // namespace corvexan
