// The many-blocks interface done the slow way, one cipher_idea call per
// block, with byte orders written out apart from the code under test.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "idea/blocks.hpp"
#include "idea/idea.hpp"

namespace corvexan::test {

inline uint16 load_word(const std::uint8_t* p, WordOrder order) {
  return order == WordOrder::big_endian ? static_cast<uint16>(p[0] << 8 | p[1])
                                        : static_cast<uint16>(p[1] << 8 | p[0]);
}

inline void store_word(uint16 w, std::uint8_t* p, WordOrder order) {
  const auto hi = static_cast<std::uint8_t>(w >> 8);
  const auto lo = static_cast<std::uint8_t>(w);
  p[0] = order == WordOrder::big_endian ? hi : lo;
  p[1] = order == WordOrder::big_endian ? lo : hi;
}

inline Block block_at(std::span<const std::uint8_t> bytes, std::size_t index, WordOrder order) {
  Block b{};
  for (std::size_t i = 0; i < 4; ++i) b[i] = load_word(&bytes[8 * index + 2 * i], order);
  return b;
}

inline void put_block(const Block& b, std::span<std::uint8_t> bytes, std::size_t index,
                      WordOrder order) {
  for (std::size_t i = 0; i < 4; ++i) store_word(b[i], &bytes[8 * index + 2 * i], order);
}

// What cipher_idea gives one block at a time.
inline std::vector<std::uint8_t> block_by_block(std::span<const std::uint8_t> in, const IDEAkey& Z,
                                                WordOrder in_order, WordOrder out_order) {
  std::vector<std::uint8_t> out(in.size());
  for (std::size_t j = 0; j < in.size() / 8; ++j) {
    Block b = block_at(in, j, in_order);
    cipher_idea(b, b, Z);
    put_block(b, out, j, out_order);
  }
  return out;
}

}  // namespace corvexan::test
