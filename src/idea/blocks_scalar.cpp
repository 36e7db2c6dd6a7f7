// Portable IDEA on several blocks at once: independent blocks interleaved so
// the CPU can overlap their multiplications. Also finishes the tails left by
// the SIMD kernels. Words are assembled from bytes, so the host's byte order
// does not matter.
#include "idea/blocks_internal.hpp"

#define CORVEXAN_KERNEL_TARGET
#include "idea/blocks_kernel.hpp"

namespace corvexan::detail {
namespace {

struct Scalar {
  // One word of one block in a 32-bit lane: additions and xors may leave junk
  // above bit 15, which the multiplication masks off on input and stores ignore.
  using V = std::uint32_t;
  static constexpr std::size_t kBlocks = 1;
  static constexpr std::size_t kGroups = kScalarLanes;
  static constexpr ZeroRule kZeroRule = ZeroRule::branch;

  struct Key {
    V z[52];
  };

  static bool broadcast(Key& k, const IDEAkey& Z) {
    bool zero_subkeys = false;
    for (std::size_t i = 0; i < Z.size(); ++i) {
      k.z[i] = Z[i];
      if (Z[i] == 0 && multiplies(i)) zero_subkeys = true;
    }
    return zero_subkeys;
  }

  static V subkey(const Key& k, std::size_t i) { return k.z[i]; }
  static V add(V a, V b) { return a + b; }
  static V xor_(V a, V b) { return a ^ b; }
  static bool zero_subkey(const Key& k, std::size_t i) { return k.z[i] == 0; }
  static V one_minus(V x) { return 1 - x; }

  // x * z mod 65537 for z != 0, without a branch on x: x = 0 becomes 65536,
  // and 65536 * z still fits 32 bits.
  template <bool>
  static V mul(V x, const Key& k, std::size_t i) {
    const V a = ((x - 1) & 0xFFFF) + 1;
    const V p = a * k.z[i];
    // lo - hi, and 1 more where that borrowed (its top bit is then set).
    const V t = (p & 0xFFFF) - (p >> 16);
    return t + (t >> 31);
  }

  struct Orders {
    WordOrder in, out;
  };

  static Orders orders(WordOrder in, WordOrder out) { return {in, out}; }

  static V load_word(const std::uint8_t* p, WordOrder order) {
    return order == WordOrder::big_endian ? V{p[0]} << 8 | p[1] : V{p[1]} << 8 | p[0];
  }

  static void store_word(V w, std::uint8_t* p, WordOrder order) {
    const auto hi = static_cast<std::uint8_t>(w >> 8);
    const auto lo = static_cast<std::uint8_t>(w);
    p[0] = order == WordOrder::big_endian ? hi : lo;
    p[1] = order == WordOrder::big_endian ? lo : hi;
  }

  static void load(const std::uint8_t* p, const Orders& o, V& a, V& b, V& c, V& d) {
    a = load_word(p, o.in);
    b = load_word(p + 2, o.in);
    c = load_word(p + 4, o.in);
    d = load_word(p + 6, o.in);
  }

  static void store(std::uint8_t* p, const Orders& o, V a, V b, V c, V d) {
    store_word(a, p, o.out);
    store_word(b, p + 2, o.out);
    store_word(c, p + 4, o.out);
    store_word(d, p + 6, o.out);
  }

  // General-purpose registers are the compiler's; the key copy is wiped.
  static void clear_registers() {}
};

}  // namespace

std::size_t idea_blocks_scalar(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                               const IDEAkey& Z, WordOrder in_order, WordOrder out_order) {
  return cipher_blocks<Scalar>(in, out, Z, in_order, out_order);
}

}  // namespace corvexan::detail
