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
// otherwise overlap. Gives exactly what cipher_idea gives block by block.
void cipher_idea_blocks(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                        const IDEAkey& Z, WordOrder in_order, WordOrder out_order);

// The path cipher_idea_blocks uses now: the widest one the CPU and OS support,
// unless a test or benchmark forced another.
IdeaPath idea_path();
const char* idea_path_name(IdeaPath path);
bool idea_path_supported(IdeaPath path);

// The path idea_path() gives when none is forced.
IdeaPath default_idea_path();

// Makes cipher_idea_blocks use `path`, which must be supported (an unsupported
// one is ignored); for tests and benchmarks only. force_idea_path(
// default_idea_path()) undoes it.
void force_idea_path(IdeaPath path);

// The blocks a path transforms in one step of its main loop; calls with a
// multiple of it leave no tail to narrower paths.
std::size_t idea_blocks_per_step(IdeaPath path);

}  // namespace corvexan
