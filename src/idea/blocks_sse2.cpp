// IDEA on 8 blocks per SSE2 register: 16-bit lanes, each register holding one
// word of 8 blocks.
#include "idea/blocks_internal.hpp"

#if CORVEXAN_HAS_SSE2

#include <emmintrin.h>

// SSE2 is the x86-64 baseline; on 32-bit x86 the dispatcher checks CPUID.
#define CORVEXAN_KERNEL_TARGET __attribute__((target("sse2")))
#include "idea/blocks_kernel.hpp"

namespace corvexan::detail {
namespace {

struct Sse2 {
  using V = __m128i;
  static constexpr std::size_t kBlocks = 8;
  static constexpr std::size_t kGroups = kSse2Groups;
  // Testing each step's subkey even in schedules without zero subkeys measured
  // faster here: the steps it splits the round into are scheduled with fewer
  // spills of the 16 registers.
  static constexpr ZeroRule kZeroRule = ZeroRule::branch_always;

  // The schedule with every subkey broadcast to all lanes.
  struct Key {
    V z[52];
    std::uint64_t zero;  // bit i set when Z[i] == 0
  };

  CORVEXAN_KERNEL_TARGET static bool broadcast(Key& k, const IDEAkey& Z) {
    k.zero = 0;
    bool zero_subkeys = false;
    for (std::size_t i = 0; i < Z.size(); ++i) {
      k.z[i] = _mm_set1_epi16(static_cast<short>(Z[i]));
      if (Z[i] == 0) k.zero |= std::uint64_t{1} << i;
      if (Z[i] == 0 && multiplies(i)) zero_subkeys = true;
    }
    return zero_subkeys;
  }

  CORVEXAN_KERNEL_TARGET static V subkey(const Key& k, std::size_t i) { return k.z[i]; }
  CORVEXAN_KERNEL_TARGET static V add(V a, V b) { return _mm_add_epi16(a, b); }
  CORVEXAN_KERNEL_TARGET static V xor_(V a, V b) { return _mm_xor_si128(a, b); }

  static bool zero_subkey(const Key& k, std::size_t i) { return (k.zero >> i & 1) != 0; }

  CORVEXAN_KERNEL_TARGET static V one_minus(V x) { return _mm_sub_epi16(_mm_set1_epi16(1), x); }

  // x * z mod 65537 for z != 0: lo - hi + (lo <= hi) on the 32-bit product (lo
  // and hi are never equal). A zero x stands for 65536 and gives 1 - z; the
  // formula gives 1 there, so z is taken off those lanes.
  template <bool>
  CORVEXAN_KERNEL_TARGET static V mul(V x, const Key& k, std::size_t i) {
    const V z = k.z[i];
    const V zero = _mm_setzero_si128();
    const V lo = _mm_mullo_epi16(x, z);
    const V hi = _mm_mulhi_epu16(x, z);
    const V borrow = _mm_cmpeq_epi16(_mm_subs_epu16(lo, hi), zero);
    const V r = _mm_sub_epi16(_mm_sub_epi16(lo, hi), borrow);
    return _mm_sub_epi16(r, _mm_and_si128(_mm_cmpeq_epi16(x, zero), z));
  }

  // Whether each side's words are big-endian, so their bytes swap.
  struct Orders {
    bool swap_in, swap_out;
  };

  static Orders orders(WordOrder in, WordOrder out) {
    return {in == WordOrder::big_endian, out == WordOrder::big_endian};
  }

  CORVEXAN_KERNEL_TARGET static V swap_bytes(V v) {
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  }

  // 8 blocks, 2 per register, to one register per word (lane j = block j).
  CORVEXAN_KERNEL_TARGET static void load(const std::uint8_t* p, const Orders& o, V& a, V& b, V& c,
                                          V& d) {
    V r0 = _mm_loadu_si128(reinterpret_cast<const V*>(p));
    V r1 = _mm_loadu_si128(reinterpret_cast<const V*>(p + 16));
    V r2 = _mm_loadu_si128(reinterpret_cast<const V*>(p + 32));
    V r3 = _mm_loadu_si128(reinterpret_cast<const V*>(p + 48));
    if (o.swap_in) {
      r0 = swap_bytes(r0);
      r1 = swap_bytes(r1);
      r2 = swap_bytes(r2);
      r3 = swap_bytes(r3);
    }
    const V t0 = _mm_unpacklo_epi16(r0, r1);  // blocks 0 and 2, words interleaved
    const V t1 = _mm_unpackhi_epi16(r0, r1);  // blocks 1 and 3
    const V t2 = _mm_unpacklo_epi16(r2, r3);
    const V t3 = _mm_unpackhi_epi16(r2, r3);
    const V u0 = _mm_unpacklo_epi16(t0, t1);  // words 0 and 1 of blocks 0..3
    const V u1 = _mm_unpackhi_epi16(t0, t1);  // words 2 and 3 of blocks 0..3
    const V u2 = _mm_unpacklo_epi16(t2, t3);
    const V u3 = _mm_unpackhi_epi16(t2, t3);
    a = _mm_unpacklo_epi64(u0, u2);
    b = _mm_unpackhi_epi64(u0, u2);
    c = _mm_unpacklo_epi64(u1, u3);
    d = _mm_unpackhi_epi64(u1, u3);
  }

  // The inverse of load.
  CORVEXAN_KERNEL_TARGET static void store(std::uint8_t* p, const Orders& o, V a, V b, V c, V d) {
    const V y0 = _mm_unpacklo_epi16(a, b);  // words 0 and 1 of blocks 0..3
    const V y1 = _mm_unpackhi_epi16(a, b);  // of blocks 4..7
    const V y2 = _mm_unpacklo_epi16(c, d);  // words 2 and 3 of blocks 0..3
    const V y3 = _mm_unpackhi_epi16(c, d);
    V r0 = _mm_unpacklo_epi32(y0, y2);
    V r1 = _mm_unpackhi_epi32(y0, y2);
    V r2 = _mm_unpacklo_epi32(y1, y3);
    V r3 = _mm_unpackhi_epi32(y1, y3);
    if (o.swap_out) {
      r0 = swap_bytes(r0);
      r1 = swap_bytes(r1);
      r2 = swap_bytes(r2);
      r3 = swap_bytes(r3);
    }
    _mm_storeu_si128(reinterpret_cast<V*>(p), r0);
    _mm_storeu_si128(reinterpret_cast<V*>(p + 16), r1);
    _mm_storeu_si128(reinterpret_cast<V*>(p + 32), r2);
    _mm_storeu_si128(reinterpret_cast<V*>(p + 48), r3);
  }

  // Overwrites every vector register that may still hold subkeys.
  CORVEXAN_KERNEL_TARGET static void clear_registers() {
#if defined(__x86_64__)
    asm volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
        "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
        "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
        "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
        "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
        "pxor %%xmm15, %%xmm15" ::
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
              "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#else
    asm volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
        "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
        "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7" ::
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
#endif
  }
};

}  // namespace

CORVEXAN_KERNEL_TARGET std::size_t idea_blocks_sse2(std::span<const std::uint8_t> in,
                                                    std::span<std::uint8_t> out, const IDEAkey& Z,
                                                    WordOrder in_order, WordOrder out_order) {
  return cipher_blocks<Sse2>(in, out, Z, in_order, out_order);
}

}  // namespace corvexan::detail

#endif  // CORVEXAN_HAS_SSE2
