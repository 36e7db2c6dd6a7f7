#include "idea/blocks.hpp"

#include "idea/wipe.hpp"

namespace corvexan {

static uint16 load_word(const std::uint8_t* p, WordOrder order) {
  return order == WordOrder::big_endian ? static_cast<uint16>(p[0] << 8 | p[1])
                                        : static_cast<uint16>(p[1] << 8 | p[0]);
}

static void store_word(uint16 w, std::uint8_t* p, WordOrder order) {
  const auto hi = static_cast<std::uint8_t>(w >> 8);
  const auto lo = static_cast<std::uint8_t>(w);
  if (order == WordOrder::big_endian) {
    p[0] = hi;
    p[1] = lo;
  } else {
    p[0] = lo;
    p[1] = hi;
  }
}

void cipher_idea_blocks(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                        const IDEAkey& Z, WordOrder in_order, WordOrder out_order) {
  Block block{};
  for (std::size_t off = 0; off + 8 <= in.size(); off += 8) {
    for (std::size_t i = 0; i < 4; ++i) block[i] = load_word(&in[off + 2 * i], in_order);
    cipher_idea(block, block, Z);
    for (std::size_t i = 0; i < 4; ++i) store_word(block[i], &out[off + 2 * i], out_order);
  }
  secure_wipe(block);
}

IdeaPath idea_path() { return IdeaPath::scalar; }

const char* idea_path_name(IdeaPath path) {
  switch (path) {
    case IdeaPath::scalar: return "scalar";
    case IdeaPath::sse2: return "sse2";
    case IdeaPath::avx2: return "avx2";
  }
  return "unknown";
}

bool idea_path_supported(IdeaPath path) { return path == IdeaPath::scalar; }

void force_idea_path(IdeaPath) {}

}  // namespace corvexan
