// Every cipher path cipher_idea_blocks can take against cipher_idea, block by
// block, over arbitrary keys, data, word orders, buffer offsets and in-place
// use. Input: 16 key bytes, one option byte, then the data (whole blocks
// only). Option bits: 0 input words little-endian, 1 output words
// little-endian, 2 decryption schedule, 3 in place, 4-6 misalignment of the
// buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "idea/blocks.hpp"
#include "idea/idea.hpp"
#include "memory_stream.hpp"

namespace corvexan::fuzz {
namespace {

// Covers the paths that exist now and any added later.
constexpr int kMaxPaths = 16;

uint16 load(const std::uint8_t* p, WordOrder order) {
  return order == WordOrder::big_endian ? static_cast<uint16>(p[0] << 8 | p[1])
                                        : static_cast<uint16>(p[1] << 8 | p[0]);
}

void store(uint16 w, std::uint8_t* p, WordOrder order) {
  const auto hi = static_cast<std::uint8_t>(w >> 8);
  const auto lo = static_cast<std::uint8_t>(w & 0xFF);
  p[0] = order == WordOrder::big_endian ? hi : lo;
  p[1] = order == WordOrder::big_endian ? lo : hi;
}

std::vector<std::uint8_t> one_block_at_a_time(std::span<const std::uint8_t> in, const IDEAkey& Z,
                                              WordOrder in_order, WordOrder out_order) {
  std::vector<std::uint8_t> out(in.size());
  for (std::size_t off = 0; off < in.size(); off += 8) {
    Block block{};
    for (std::size_t i = 0; i < 4; ++i) block[i] = load(&in[off + 2 * i], in_order);
    cipher_idea(block, block, Z);
    for (std::size_t i = 0; i < 4; ++i) store(block[i], &out[off + 2 * i], out_order);
  }
  return out;
}

struct Options {
  WordOrder in_order;
  WordOrder out_order;
  bool decrypt;
  bool in_place;
  std::size_t offset;
};

Options options_from(std::uint8_t bits) {
  return {bits & 1 ? WordOrder::little_endian : WordOrder::big_endian,
          bits & 2 ? WordOrder::little_endian : WordOrder::big_endian, (bits & 4) != 0,
          (bits & 8) != 0, static_cast<std::size_t>(bits >> 4 & 7)};
}

// Runs one path on buffers that end exactly where the data ends, so a path
// that reads or writes past the last block trips AddressSanitizer.
std::vector<std::uint8_t> run_path(std::span<const std::uint8_t> data, const IDEAkey& Z,
                                   const Options& o, IdeaPath path) {
  const std::size_t n = data.size();
  std::vector<std::uint8_t> in(o.offset + n);
  if (n > 0) std::memcpy(in.data() + o.offset, data.data(), n);
  const std::span<std::uint8_t> in_view(in.data() + o.offset, n);
  if (o.in_place) {
    cipher_idea_blocks(in_view, in_view, Z, o.in_order, o.out_order, path);
    return {in_view.begin(), in_view.end()};
  }
  const std::size_t out_offset = (o.offset * 3 + 1) % 8;
  std::vector<std::uint8_t> out(out_offset + n, 0xA5);
  const std::span<std::uint8_t> out_view(out.data() + out_offset, n);
  cipher_idea_blocks(in_view, out_view, Z, o.in_order, o.out_order, path);
  check(std::vector<std::uint8_t>(in_view.begin(), in_view.end()) ==
            std::vector<std::uint8_t>(data.begin(), data.end()),
        "the input is left as it was");
  return {out_view.begin(), out_view.end()};
}

}  // namespace
}  // namespace corvexan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexan;
  using namespace corvexan::fuzz;
  if (size < 17) return 0;
  const KeyWords key = key_from_bytes({data, 16});
  const Options o = options_from(data[16]);
  const std::span<const std::uint8_t> blocks(data + 17, (size - 17) / 8 * 8);

  IDEAkey Z{};
  en_key_idea(key, Z);
  if (o.decrypt) {
    IDEAkey DK{};
    de_key_idea(Z, DK);
    Z = DK;
  }
  const auto expected = one_block_at_a_time(blocks, Z, o.in_order, o.out_order);
  for (int p = 0; p < kMaxPaths; ++p) {
    const auto path = static_cast<IdeaPath>(p);
    if (!idea_path_supported(path)) continue;
    if (run_path(blocks, Z, o, path) != expected) {
      std::fprintf(stderr, "path %s differs from cipher_idea\n", idea_path_name(path));
      fail("every path gives what cipher_idea gives block by block");
    }
  }
  return 0;
}
