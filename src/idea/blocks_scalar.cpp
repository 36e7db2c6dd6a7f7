// Portable IDEA on several blocks at once: independent blocks interleaved so
// the CPU can overlap their multiplications. Also finishes the tails left by
// the SIMD kernels.
#include <array>

#include "idea/blocks_internal.hpp"
#include "idea/wipe.hpp"

namespace corvexan::detail {
namespace {

// Words in 32-bit lanes: additions and xors may leave junk above bit 15,
// which the multiplication masks off on input and stores ignore.
template <std::size_t W>
using Lanes = std::array<std::uint32_t, W>;

// Word i of W blocks each.
template <std::size_t W>
struct Group {
  Lanes<W> x1, x2, x3, x4;
};

uint16 load_word(const std::uint8_t* p, WordOrder order) {
  return order == WordOrder::big_endian ? static_cast<uint16>(p[0] << 8 | p[1])
                                        : static_cast<uint16>(p[1] << 8 | p[0]);
}

void store_word(uint16 w, std::uint8_t* p, WordOrder order) {
  const auto hi = static_cast<std::uint8_t>(w >> 8);
  const auto lo = static_cast<std::uint8_t>(w);
  p[0] = order == WordOrder::big_endian ? hi : lo;
  p[1] = order == WordOrder::big_endian ? lo : hi;
}

// x * z mod 65537 for z != 0, without a branch on x: x = 0 becomes 65536,
// and 65536 * z still fits 32 bits.
std::uint32_t mul_by_key(std::uint32_t x, std::uint32_t z) {
  const std::uint32_t a = ((x - 1) & 0xFFFF) + 1;
  const std::uint32_t p = a * z;
  // lo - hi, and 1 more where that borrowed (its top bit is then set).
  const std::uint32_t t = (p & 0xFFFF) - (p >> 16);
  return t + (t >> 31);
}

template <std::size_t W>
void mul(Lanes<W>& x, uint16 z) {
  if (z == 0) {
    // z stands for 65536 = -1, so the product is 1 - x.
    for (auto& v : x) v = 1 - v;
  } else {
    for (auto& v : x) v = mul_by_key(v, z);
  }
}

template <std::size_t W>
void add(Lanes<W>& x, uint16 z) {
  for (auto& v : x) v += z;
}

template <std::size_t W>
void round(Group<W>& g, const uint16* z) {
  mul(g.x1, z[0]);
  add(g.x2, z[1]);
  add(g.x3, z[2]);
  mul(g.x4, z[3]);
  Lanes<W> t1, t2;
  for (std::size_t k = 0; k < W; ++k) t2[k] = g.x1[k] ^ g.x3[k];
  mul(t2, z[4]);
  for (std::size_t k = 0; k < W; ++k) t1[k] = t2[k] + (g.x2[k] ^ g.x4[k]);
  mul(t1, z[5]);
  for (std::size_t k = 0; k < W; ++k) {
    const std::uint32_t s = t1[k] + t2[k];
    g.x1[k] ^= t1[k];
    g.x4[k] ^= s;
    const std::uint32_t x2 = g.x2[k];
    g.x2[k] = g.x3[k] ^ t1[k];
    g.x3[k] = s ^ x2;
  }
}

template <std::size_t W>
void cipher_group(Group<W>& g, const IDEAkey& Z) {
  for (std::size_t r = 0; r < 8; ++r) round(g, &Z[6 * r]);
  mul(g.x1, Z[48]);
  add(g.x2, Z[50]);
  add(g.x3, Z[49]);
  mul(g.x4, Z[51]);
  std::swap(g.x2, g.x3);  // the output transform undoes the last round's swap
}

template <std::size_t W>
void load(Group<W>& g, const std::uint8_t* p, WordOrder order) {
  for (std::size_t k = 0; k < W; ++k, p += 8) {
    g.x1[k] = load_word(p, order);
    g.x2[k] = load_word(p + 2, order);
    g.x3[k] = load_word(p + 4, order);
    g.x4[k] = load_word(p + 6, order);
  }
}

template <std::size_t W>
void store(const Group<W>& g, std::uint8_t* p, WordOrder order) {
  for (std::size_t k = 0; k < W; ++k, p += 8) {
    store_word(static_cast<uint16>(g.x1[k]), p, order);
    store_word(static_cast<uint16>(g.x2[k]), p + 2, order);
    store_word(static_cast<uint16>(g.x3[k]), p + 4, order);
    store_word(static_cast<uint16>(g.x4[k]), p + 6, order);
  }
}

// Transforms whole groups of W blocks from `off`; returns where it stopped.
template <std::size_t W>
std::size_t run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::size_t off,
                const IDEAkey& Z, WordOrder in_order, WordOrder out_order) {
  Group<W> g{};
  for (; off + 8 * W <= in.size(); off += 8 * W) {
    load(g, in.data() + off, in_order);
    cipher_group(g, Z);
    store(g, out.data() + off, out_order);
  }
  secure_wipe(g);
  return off;
}

}  // namespace

void idea_blocks_scalar(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                        const IDEAkey& Z, WordOrder in_order, WordOrder out_order) {
  const std::size_t off = run<kScalarLanes>(in, out, 0, Z, in_order, out_order);
  run<1>(in, out, off, Z, in_order, out_order);
}

}  // namespace corvexan::detail
