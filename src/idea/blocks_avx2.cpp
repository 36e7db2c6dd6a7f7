// IDEA on 16 blocks per AVX2 register: 16-bit lanes, each register holding one
// word of 16 blocks. Only these functions use AVX2, so the library still runs
// on any x86-64 CPU; the dispatcher calls them once CPUID and the OS report
// AVX2 usable.
#include "idea/blocks_internal.hpp"

#if CORVEXAN_HAS_AVX2

#include <immintrin.h>

#define CORVEXAN_KERNEL_TARGET __attribute__((target("avx2")))
#include "idea/blocks_kernel.hpp"

namespace corvexan::detail {
namespace {

struct Avx2 {
  using V = __m256i;
  static constexpr std::size_t kBlocks = 16;
  static constexpr std::size_t kGroups = kAvx2Groups;
  // A branch per multiplication step was slower than the one more addition.
  static constexpr ZeroRule kZeroRule = ZeroRule::blend;

  // The schedule with every subkey, and 1 - subkey, broadcast to all lanes.
  // Schedules with zero multiplicative subkeys also fill z_hi and plus (see mul).
  struct Key {
    V z[52];  // the subkeys, which are also the multipliers of lo
    V one_minus_z[52];
    V z_hi[52];  // the multipliers of hi
    V plus[52];
  };

  CORVEXAN_KERNEL_TARGET static bool broadcast(Key& k, const IDEAkey& Z) {
    bool zero_subkeys = false;
    for (std::size_t i = 0; i < Z.size(); ++i) {
      k.z[i] = _mm256_set1_epi16(static_cast<short>(Z[i]));
      k.one_minus_z[i] = _mm256_set1_epi16(static_cast<short>(1 - Z[i]));
      if (Z[i] == 0 && multiplies(i)) zero_subkeys = true;
    }
    if (!zero_subkeys) return false;
    for (std::size_t i = 0; i < Z.size(); ++i) {
      const bool zero = Z[i] == 0 && multiplies(i);
      k.z_hi[i] = k.z[i];
      k.plus[i] = _mm256_set1_epi16(zero ? 1 : 0);
      if (zero) {
        k.z[i] = _mm256_set1_epi16(-1);
        k.z_hi[i] = _mm256_setzero_si256();
      }
    }
    return true;
  }

  CORVEXAN_KERNEL_TARGET static V subkey(const Key& k, std::size_t i) { return k.z[i]; }
  CORVEXAN_KERNEL_TARGET static V add(V a, V b) { return _mm256_add_epi16(a, b); }
  CORVEXAN_KERNEL_TARGET static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }

  // x * z mod 65537 for z != 0: lo - hi + (lo <= hi) on the 32-bit product (lo
  // and hi are never equal), and 1 - z where x is 0 (standing for 65536).
  // A zero subkey stands for 65536 = -1, so the product is 1 - x: with ZeroKeys
  // the same steps give it from lo = x * 0xFFFF = -x, hi = x * 0 and plus = 1.
  template <bool ZeroKeys>
  CORVEXAN_KERNEL_TARGET static V mul(V x, const Key& k, std::size_t i) {
    const V lo = _mm256_mullo_epi16(x, k.z[i]);
    const V hi = _mm256_mulhi_epu16(x, ZeroKeys ? k.z_hi[i] : k.z[i]);
    const V borrow = _mm256_cmpeq_epi16(_mm256_min_epu16(lo, hi), lo);
    const V low = ZeroKeys ? _mm256_add_epi16(lo, k.plus[i]) : lo;
    const V r = _mm256_sub_epi16(_mm256_sub_epi16(low, hi), borrow);
    const V x_zero = _mm256_cmpeq_epi16(x, _mm256_setzero_si256());
    return _mm256_blendv_epi8(r, k.one_minus_z[i], x_zero);
  }

  // Byte shuffles within each 128-bit half, which holds two blocks A and B. On
  // load: words A0 B0 A1 B1 A2 B2 A3 B3, so dword j holds word j of both; the
  // big-endian variant also swaps the bytes of each word. On store: the inverse.
  struct Orders {
    V load, store;
  };

  CORVEXAN_KERNEL_TARGET static Orders orders(WordOrder in, WordOrder out) {
    const V load_le = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                                       0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    const V load_be = _mm256_setr_epi8(1, 0, 9, 8, 3, 2, 11, 10, 5, 4, 13, 12, 7, 6, 15, 14,  //
                                       1, 0, 9, 8, 3, 2, 11, 10, 5, 4, 13, 12, 7, 6, 15, 14);
    const V store_le = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                                        0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    const V store_be = _mm256_setr_epi8(1, 0, 5, 4, 9, 8, 13, 12, 3, 2, 7, 6, 11, 10, 15, 14,  //
                                        1, 0, 5, 4, 9, 8, 13, 12, 3, 2, 7, 6, 11, 10, 15, 14);
    return {in == WordOrder::big_endian ? load_be : load_le,
            out == WordOrder::big_endian ? store_be : store_le};
  }

  // Transposes the 4x4 dwords of each 128-bit half across four registers; its
  // own inverse.
  CORVEXAN_KERNEL_TARGET static void transpose(V& r0, V& r1, V& r2, V& r3) {
    const V t0 = _mm256_unpacklo_epi32(r0, r1);
    const V t1 = _mm256_unpackhi_epi32(r0, r1);
    const V t2 = _mm256_unpacklo_epi32(r2, r3);
    const V t3 = _mm256_unpackhi_epi32(r2, r3);
    r0 = _mm256_unpacklo_epi64(t0, t2);
    r1 = _mm256_unpackhi_epi64(t0, t2);
    r2 = _mm256_unpacklo_epi64(t1, t3);
    r3 = _mm256_unpackhi_epi64(t1, t3);
  }

  CORVEXAN_KERNEL_TARGET static V load_shuffled(const std::uint8_t* p, V shuffle) {
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const V*>(p)), shuffle);
  }

  CORVEXAN_KERNEL_TARGET static void store_shuffled(std::uint8_t* p, V v, V shuffle) {
    _mm256_storeu_si256(reinterpret_cast<V*>(p), _mm256_shuffle_epi8(v, shuffle));
  }

  // 16 blocks, 4 per register, to one register per word.
  CORVEXAN_KERNEL_TARGET static void load(const std::uint8_t* p, const Orders& o, V& a, V& b, V& c,
                                          V& d) {
    a = load_shuffled(p, o.load);
    b = load_shuffled(p + 32, o.load);
    c = load_shuffled(p + 64, o.load);
    d = load_shuffled(p + 96, o.load);
    transpose(a, b, c, d);
  }

  // The inverse of load.
  CORVEXAN_KERNEL_TARGET static void store(std::uint8_t* p, const Orders& o, V a, V b, V c, V d) {
    transpose(a, b, c, d);
    store_shuffled(p, a, o.store);
    store_shuffled(p + 32, b, o.store);
    store_shuffled(p + 64, c, o.store);
    store_shuffled(p + 96, d, o.store);
  }

  CORVEXAN_KERNEL_TARGET static void clear_registers() { _mm256_zeroall(); }
};

}  // namespace

CORVEXAN_KERNEL_TARGET std::size_t idea_blocks_avx2(std::span<const std::uint8_t> in,
                                                    std::span<std::uint8_t> out, const IDEAkey& Z,
                                                    WordOrder in_order, WordOrder out_order) {
  return cipher_blocks<Avx2>(in, out, Z, in_order, out_order);
}

}  // namespace corvexan::detail

#endif  // CORVEXAN_HAS_AVX2
