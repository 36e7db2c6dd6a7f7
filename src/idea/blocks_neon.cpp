// IDEA on 8 blocks per NEON register: 16-bit lanes, each register holding one
// word of 8 blocks. NEON is part of every aarch64 CPU, so the dispatcher
// always takes it there.
#include "idea/blocks_internal.hpp"

#if CORVEXAN_HAS_NEON

#include <arm_neon.h>

#define CORVEXAN_KERNEL_TARGET
#include "idea/blocks_kernel.hpp"

namespace corvexan::detail {
namespace {

struct Neon {
  using V = uint16x8_t;
  static constexpr std::size_t kBlocks = 8;
  static constexpr std::size_t kGroups = kNeonGroups;
  static constexpr ZeroRule kZeroRule = ZeroRule::branch;

  // The schedule with every subkey broadcast to all lanes.
  struct Key {
    V z[52];
    std::uint64_t zero;  // bit i set when Z[i] == 0
  };

  static bool broadcast(Key& k, const IDEAkey& Z) {
    k.zero = 0;
    bool zero_subkeys = false;
    for (std::size_t i = 0; i < Z.size(); ++i) {
      k.z[i] = vdupq_n_u16(Z[i]);
      if (Z[i] == 0) k.zero |= std::uint64_t{1} << i;
      if (Z[i] == 0 && multiplies(i)) zero_subkeys = true;
    }
    return zero_subkeys;
  }

  static V subkey(const Key& k, std::size_t i) { return k.z[i]; }
  static V add(V a, V b) { return vaddq_u16(a, b); }
  static V xor_(V a, V b) { return veorq_u16(a, b); }
  static bool zero_subkey(const Key& k, std::size_t i) { return (k.zero >> i & 1) != 0; }
  static V one_minus(V x) { return vsubq_u16(vdupq_n_u16(1), x); }

  // x * z mod 65537 for z != 0: lo - hi + (lo <= hi) on the 32-bit product (lo
  // and hi are never equal). A zero x stands for 65536 and gives 1 - z; the
  // formula gives 1 there, so z is taken off those lanes.
  template <bool>
  static V mul(V x, const Key& k, std::size_t i) {
    const V z = k.z[i];
    const V lo = vmulq_u16(x, z);
    const uint32x4_t p0 = vmull_u16(vget_low_u16(x), vget_low_u16(z));
    const uint32x4_t p1 = vmull_high_u16(x, z);
    const V hi = vshrn_high_n_u32(vshrn_n_u32(p0, 16), p1, 16);
    const V borrow = vcleq_u16(lo, hi);  // all ones, that is -1, where lo <= hi
    const V r = vsubq_u16(vsubq_u16(lo, hi), borrow);
    return vsubq_u16(r, vandq_u16(vceqzq_u16(x), z));
  }

  // Whether each side's words are big-endian, so their bytes swap.
  struct Orders {
    bool swap_in, swap_out;
  };

  static Orders orders(WordOrder in, WordOrder out) {
    return {in == WordOrder::big_endian, out == WordOrder::big_endian};
  }

  static V swap_bytes(V v) { return vreinterpretq_u16_u8(vrev16q_u8(vreinterpretq_u8_u16(v))); }

  // 8 blocks to one register per word (lane j = block j): the structure load
  // splits the words apart. It takes any alignment.
  static void load(const std::uint8_t* p, const Orders& o, V& a, V& b, V& c, V& d) {
    const uint16x8x4_t w = vld4q_u16(reinterpret_cast<const std::uint16_t*>(p));
    a = o.swap_in ? swap_bytes(w.val[0]) : w.val[0];
    b = o.swap_in ? swap_bytes(w.val[1]) : w.val[1];
    c = o.swap_in ? swap_bytes(w.val[2]) : w.val[2];
    d = o.swap_in ? swap_bytes(w.val[3]) : w.val[3];
  }

  // The inverse of load.
  static void store(std::uint8_t* p, const Orders& o, V a, V b, V c, V d) {
    uint16x8x4_t w;
    w.val[0] = o.swap_out ? swap_bytes(a) : a;
    w.val[1] = o.swap_out ? swap_bytes(b) : b;
    w.val[2] = o.swap_out ? swap_bytes(c) : c;
    w.val[3] = o.swap_out ? swap_bytes(d) : d;
    vst4q_u16(reinterpret_cast<std::uint16_t*>(p), w);
  }

  // Overwrites every vector register that may still hold subkeys; the
  // compiler restores the callee-saved ones, which hold the caller's values.
  static void clear_registers() {
    asm volatile(
        "movi v0.16b, #0\n\tmovi v1.16b, #0\n\tmovi v2.16b, #0\n\tmovi v3.16b, #0\n\t"
        "movi v4.16b, #0\n\tmovi v5.16b, #0\n\tmovi v6.16b, #0\n\tmovi v7.16b, #0\n\t"
        "movi v8.16b, #0\n\tmovi v9.16b, #0\n\tmovi v10.16b, #0\n\tmovi v11.16b, #0\n\t"
        "movi v12.16b, #0\n\tmovi v13.16b, #0\n\tmovi v14.16b, #0\n\tmovi v15.16b, #0\n\t"
        "movi v16.16b, #0\n\tmovi v17.16b, #0\n\tmovi v18.16b, #0\n\tmovi v19.16b, #0\n\t"
        "movi v20.16b, #0\n\tmovi v21.16b, #0\n\tmovi v22.16b, #0\n\tmovi v23.16b, #0\n\t"
        "movi v24.16b, #0\n\tmovi v25.16b, #0\n\tmovi v26.16b, #0\n\tmovi v27.16b, #0\n\t"
        "movi v28.16b, #0\n\tmovi v29.16b, #0\n\tmovi v30.16b, #0\n\tmovi v31.16b, #0" ::
            : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12",
              "v13", "v14", "v15", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24",
              "v25", "v26", "v27", "v28", "v29", "v30", "v31");
  }
};

}  // namespace

std::size_t idea_blocks_neon(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                             const IDEAkey& Z, WordOrder in_order, WordOrder out_order) {
  return cipher_blocks<Neon>(in, out, Z, in_order, out_order);
}

}  // namespace corvexan::detail

#endif  // CORVEXAN_HAS_NEON
