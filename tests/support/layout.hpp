// Sizes and progress of a run, as the tests and fuzzers predict them: one
// spelling of each, so a change to the container's layout is made once.
#pragma once

#include <cstdint>
#include <string>

namespace corvexan::test {

// Bytes of the n plain bytes padded to whole blocks: n / 8 + 1 blocks of 8,
// the last one padded (a whole block of padding when n is a multiple of 8).
std::uint64_t padded_size(std::uint64_t n);

// Bytes of the container for a plain file of n bytes: the length field and
// the padded blocks.
std::uint64_t container_size(std::uint64_t n);

// Words a pass over a plain file of n bytes moves: 4 per padded block.
std::uint64_t words_of_plain(std::uint64_t n);

// Words a pass over a container of this many bytes moves: all after the
// length field.
std::uint64_t words_of_container(std::uint64_t container_bytes);

// Progress dots for a pass over `words` words: one before word 0, 256, 512...
std::string dots_for_words(std::uint64_t words);

}  // namespace corvexan::test
