// IDEA on 8 blocks per WebAssembly SIMD128 register: 16-bit lanes, each
// register holding one word of 8 blocks. A module built with SIMD128 needs an
// engine that has it, so the dispatcher always takes it there.
#include "idea/blocks_internal.hpp"

#if CORVEXAN_HAS_SIMD128

#include <wasm_simd128.h>

#define CORVEXAN_KERNEL_TARGET
#include "idea/blocks_kernel.hpp"

namespace corvexan::detail {
namespace {

struct Simd128 {
  using V = v128_t;
  static constexpr std::size_t kBlocks = 8;
  static constexpr std::size_t kGroups = kSimd128Groups;
  // As on SSE2, testing each step's subkey in every schedule measured faster.
  static constexpr ZeroRule kZeroRule = ZeroRule::branch_always;

  // The schedule with every subkey broadcast to 16-bit lanes for the low half
  // of the product, and to 32-bit lanes for its high half.
  struct Key {
    V z[52];
    V z32[52];
    V no_bits;           // 0, filled where the compiler cannot see it (see mul)
    std::uint64_t zero;  // bit i set when Z[i] == 0
  };

  // Not inlined, so no_bits stays a value in memory.
  __attribute__((noinline)) static bool broadcast(Key& k, const IDEAkey& Z) {
    k.zero = 0;
    bool zero_subkeys = false;
    for (std::size_t i = 0; i < Z.size(); ++i) {
      k.z[i] = wasm_u16x8_splat(Z[i]);
      k.z32[i] = wasm_u32x4_splat(Z[i]);
      if (Z[i] == 0) k.zero |= std::uint64_t{1} << i;
      if (Z[i] == 0 && multiplies(i)) zero_subkeys = true;
    }
    k.no_bits = wasm_i64x2_const(0, 0);
    return zero_subkeys;
  }

  static V subkey(const Key& k, std::size_t i) { return k.z[i]; }
  static V add(V a, V b) { return wasm_i16x8_add(a, b); }
  static V xor_(V a, V b) { return wasm_v128_xor(a, b); }
  static bool zero_subkey(const Key& k, std::size_t i) { return (k.zero >> i & 1) != 0; }
  static V one_minus(V x) { return wasm_i16x8_sub(wasm_u16x8_splat(1), x); }

  // The even 16-bit lanes of a and the odd ones of b: a blend, which engines
  // emit as one instruction on x86.
  static V even_odd(V a, V b) { return wasm_i16x8_shuffle(a, b, 0, 9, 2, 11, 4, 13, 6, 15); }

  // x * z mod 65537 for z != 0: lo - hi + (lo <= hi) on the 32-bit product p
  // (lo and hi are never equal). SIMD128 has no high half of a 16-bit
  // product, so the even and the odd words make p in 32-bit lanes, as
  // (x - 1) * z + z: a zero x, standing for 65536, then gives hi = z and lo =
  // 0, so the formula gives 1 - z with no test of x.
  template <bool>
  static V mul(V x, const Key& k, std::size_t i) {
    const V z32 = k.z32[i];
    const V zero = wasm_i64x2_const(0, 0);
    const V lo = wasm_i16x8_mul(x, k.z[i]);
    const V x_1 = wasm_i16x8_sub(x, wasm_u16x8_splat(1));
    const V even = wasm_i32x4_add(wasm_i32x4_mul(even_odd(x_1, zero), z32), z32);
    const V odd = wasm_i32x4_add(wasm_i32x4_mul(wasm_u32x4_shr(x_1, 16), z32), z32);
    const V hi = even_odd(wasm_u32x4_shr(even, 16), odd);
    const V borrow = wasm_i16x8_eq(wasm_u16x8_sub_sat(lo, hi), zero);
    // The borrow's all-ones lanes taken off as -1; seen through no_bits, the
    // compiler keeps this subtraction instead of making it an AND with a
    // constant 1 and an addition.
    return wasm_i16x8_sub(wasm_i16x8_sub(lo, hi), wasm_v128_xor(borrow, k.no_bits));
  }

  // Whether each side's words are big-endian, so their bytes swap.
  struct Orders {
    bool swap_in, swap_out;
  };

  static Orders orders(WordOrder in, WordOrder out) {
    return {in == WordOrder::big_endian, out == WordOrder::big_endian};
  }

  static V swap_bytes(V v) {
    return wasm_i8x16_shuffle(v, v, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  }

  // The interleavings of x86's unpack instructions, which engines emit as such.
  static V lo16(V a, V b) { return wasm_i16x8_shuffle(a, b, 0, 8, 1, 9, 2, 10, 3, 11); }
  static V hi16(V a, V b) { return wasm_i16x8_shuffle(a, b, 4, 12, 5, 13, 6, 14, 7, 15); }
  static V lo32(V a, V b) { return wasm_i32x4_shuffle(a, b, 0, 4, 1, 5); }
  static V hi32(V a, V b) { return wasm_i32x4_shuffle(a, b, 2, 6, 3, 7); }
  static V lo64(V a, V b) { return wasm_i64x2_shuffle(a, b, 0, 2); }
  static V hi64(V a, V b) { return wasm_i64x2_shuffle(a, b, 1, 3); }

  // 8 blocks, 2 per register, to one register per word (lane j = block j).
  static void load(const std::uint8_t* p, const Orders& o, V& a, V& b, V& c, V& d) {
    V r0 = wasm_v128_load(p);
    V r1 = wasm_v128_load(p + 16);
    V r2 = wasm_v128_load(p + 32);
    V r3 = wasm_v128_load(p + 48);
    if (o.swap_in) {
      r0 = swap_bytes(r0);
      r1 = swap_bytes(r1);
      r2 = swap_bytes(r2);
      r3 = swap_bytes(r3);
    }
    const V t0 = lo16(r0, r1);  // blocks 0 and 2, words interleaved
    const V t1 = hi16(r0, r1);  // blocks 1 and 3
    const V t2 = lo16(r2, r3);
    const V t3 = hi16(r2, r3);
    const V u0 = lo16(t0, t1);  // words 0 and 1 of blocks 0..3
    const V u1 = hi16(t0, t1);  // words 2 and 3 of blocks 0..3
    const V u2 = lo16(t2, t3);
    const V u3 = hi16(t2, t3);
    a = lo64(u0, u2);
    b = hi64(u0, u2);
    c = lo64(u1, u3);
    d = hi64(u1, u3);
  }

  // The inverse of load.
  static void store(std::uint8_t* p, const Orders& o, V a, V b, V c, V d) {
    const V y0 = lo16(a, b);  // words 0 and 1 of blocks 0..3
    const V y1 = hi16(a, b);  // of blocks 4..7
    const V y2 = lo16(c, d);  // words 2 and 3 of blocks 0..3
    const V y3 = hi16(c, d);
    V r0 = lo32(y0, y2);
    V r1 = hi32(y0, y2);
    V r2 = lo32(y1, y3);
    V r3 = hi32(y1, y3);
    if (o.swap_out) {
      r0 = swap_bytes(r0);
      r1 = swap_bytes(r1);
      r2 = swap_bytes(r2);
      r3 = swap_bytes(r3);
    }
    wasm_v128_store(p, r0);
    wasm_v128_store(p + 16, r1);
    wasm_v128_store(p + 32, r2);
    wasm_v128_store(p + 48, r3);
  }

  // WebAssembly code cannot reach the engine's registers; the key copy is
  // wiped, and the wasm locals that held subkeys end with the call.
  static void clear_registers() {}
};

}  // namespace

std::size_t idea_blocks_simd128(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                const IDEAkey& Z, WordOrder in_order, WordOrder out_order) {
  return cipher_blocks<Simd128>(in, out, Z, in_order, out_order);
}

}  // namespace corvexan::detail

#endif  // CORVEXAN_HAS_SIMD128
