// IDEA on 16 blocks per AVX2 register: 16-bit lanes, each register holding one
// word of 16 blocks, several 16-block groups interleaved. Only these functions
// use AVX2, so the library still runs on any x86 CPU; the dispatcher calls
// them once CPUID and the OS report AVX2 usable.
#include "idea/blocks_internal.hpp"

#if CORVEXAN_X86

#include <immintrin.h>

#include "idea/wipe.hpp"

#define CORVEXAN_AVX2 __attribute__((target("avx2")))

namespace corvexan::detail {
namespace {

using V = __m256i;
constexpr std::size_t kBlocks = 16;
constexpr std::size_t kBytes = 8 * kBlocks;

// The schedule with every subkey, and 1 - subkey, broadcast to all lanes.
// Schedules with zero multiplicative subkeys also fill z_hi and plus (see mul).
struct Avx2Key {
  V z[52];  // the subkeys, which are also the multipliers of lo
  V one_minus_z[52];
  V z_hi[52];  // the multipliers of hi
  V plus[52];
  bool zero_subkeys;
};

CORVEXAN_AVX2 void broadcast(Avx2Key& k, const IDEAkey& Z) {
  k.zero_subkeys = false;
  for (std::size_t i = 0; i < Z.size(); ++i) {
    k.z[i] = _mm256_set1_epi16(static_cast<short>(Z[i]));
    k.one_minus_z[i] = _mm256_set1_epi16(static_cast<short>(1 - Z[i]));
    if (Z[i] == 0 && multiplies(i)) k.zero_subkeys = true;
  }
  if (!k.zero_subkeys) return;
  for (std::size_t i = 0; i < Z.size(); ++i) {
    const bool zero = Z[i] == 0 && multiplies(i);
    k.z_hi[i] = k.z[i];
    k.plus[i] = _mm256_set1_epi16(zero ? 1 : 0);
    if (zero) {
      k.z[i] = _mm256_set1_epi16(-1);
      k.z_hi[i] = _mm256_setzero_si256();
    }
  }
}

// x * z mod 65537 for z != 0: lo - hi + (lo <= hi) on the 32-bit product (lo
// and hi are never equal), and 1 - z where x is 0 (standing for 65536).
// A zero subkey stands for 65536 = -1, so the product is 1 - x: with ZeroKeys
// the same steps give it from lo = x * 0xFFFF = -x, hi = x * 0 and plus = 1,
// so no multiplication needs a branch.
template <bool ZeroKeys>
CORVEXAN_AVX2 inline V mul(V x, const Avx2Key& k, std::size_t i) {
  const V lo = _mm256_mullo_epi16(x, k.z[i]);
  const V hi = _mm256_mulhi_epu16(x, ZeroKeys ? k.z_hi[i] : k.z[i]);
  const V borrow = _mm256_cmpeq_epi16(_mm256_min_epu16(lo, hi), lo);
  const V low = ZeroKeys ? _mm256_add_epi16(lo, k.plus[i]) : lo;
  const V r = _mm256_sub_epi16(_mm256_sub_epi16(low, hi), borrow);
  const V x_zero = _mm256_cmpeq_epi16(x, _mm256_setzero_si256());
  return _mm256_blendv_epi8(r, k.one_minus_z[i], x_zero);
}

// ZeroKeys: the schedule has zero multiplicative subkeys, which cost one more
// addition per multiplication; a branch per multiplication was slower.
template <bool ZeroKeys, std::size_t G>
CORVEXAN_AVX2 inline void mul_step(V (&x)[G], const Avx2Key& k, std::size_t i) {
  for (std::size_t g = 0; g < G; ++g) x[g] = mul<ZeroKeys>(x[g], k, i);
}

template <std::size_t G>
CORVEXAN_AVX2 inline void add_step(V (&x)[G], V z) {
  for (std::size_t g = 0; g < G; ++g) x[g] = _mm256_add_epi16(x[g], z);
}

// Word registers of G groups of 16 blocks.
template <std::size_t G>
struct Words {
  V a[G], b[G], c[G], d[G];
};

template <bool ZeroKeys, std::size_t G>
CORVEXAN_AVX2 inline void round(Words<G>& w, const Avx2Key& k, std::size_t i) {
  mul_step<ZeroKeys>(w.a, k, i);
  add_step(w.b, k.z[i + 1]);
  add_step(w.c, k.z[i + 2]);
  mul_step<ZeroKeys>(w.d, k, i + 3);
  V t1[G], t2[G];
  for (std::size_t g = 0; g < G; ++g) t2[g] = _mm256_xor_si256(w.a[g], w.c[g]);
  mul_step<ZeroKeys>(t2, k, i + 4);
  for (std::size_t g = 0; g < G; ++g)
    t1[g] = _mm256_add_epi16(t2[g], _mm256_xor_si256(w.b[g], w.d[g]));
  mul_step<ZeroKeys>(t1, k, i + 5);
  for (std::size_t g = 0; g < G; ++g) {
    const V s = _mm256_add_epi16(t1[g], t2[g]);
    w.a[g] = _mm256_xor_si256(w.a[g], t1[g]);
    w.d[g] = _mm256_xor_si256(w.d[g], s);
    const V b = w.b[g];
    w.b[g] = _mm256_xor_si256(w.c[g], t1[g]);
    w.c[g] = _mm256_xor_si256(s, b);
  }
}

template <bool ZeroKeys, std::size_t G>
CORVEXAN_AVX2 inline void cipher_words(Words<G>& w, const Avx2Key& k) {
  for (std::size_t r = 0; r < 8; ++r) round<ZeroKeys>(w, k, 6 * r);
  mul_step<ZeroKeys>(w.a, k, 48);
  mul_step<ZeroKeys>(w.d, k, 51);
  // The output transform takes the middle words crosswise.
  for (std::size_t g = 0; g < G; ++g) {
    const V b = w.b[g];
    w.b[g] = _mm256_add_epi16(w.c[g], k.z[49]);
    w.c[g] = _mm256_add_epi16(b, k.z[50]);
  }
}

// Byte shuffles within each 128-bit half, which holds two blocks A and B. On
// load: words A0 B0 A1 B1 A2 B2 A3 B3, so dword j holds word j of both; the
// big-endian variant also swaps the bytes of each word. On store: the inverse.
struct Shuffles {
  V load, store;
};

CORVEXAN_AVX2 Shuffles shuffles(WordOrder in_order, WordOrder out_order) {
  const V load_le = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                                     0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const V load_be = _mm256_setr_epi8(1, 0, 9, 8, 3, 2, 11, 10, 5, 4, 13, 12, 7, 6, 15, 14,  //
                                     1, 0, 9, 8, 3, 2, 11, 10, 5, 4, 13, 12, 7, 6, 15, 14);
  const V store_le = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                                      0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  const V store_be = _mm256_setr_epi8(1, 0, 5, 4, 9, 8, 13, 12, 3, 2, 7, 6, 11, 10, 15, 14,  //
                                      1, 0, 5, 4, 9, 8, 13, 12, 3, 2, 7, 6, 11, 10, 15, 14);
  return {in_order == WordOrder::big_endian ? load_be : load_le,
          out_order == WordOrder::big_endian ? store_be : store_le};
}

// Transposes the 4x4 dwords of each 128-bit half across four registers; its
// own inverse.
CORVEXAN_AVX2 inline void transpose(V& r0, V& r1, V& r2, V& r3) {
  const V t0 = _mm256_unpacklo_epi32(r0, r1);
  const V t1 = _mm256_unpackhi_epi32(r0, r1);
  const V t2 = _mm256_unpacklo_epi32(r2, r3);
  const V t3 = _mm256_unpackhi_epi32(r2, r3);
  r0 = _mm256_unpacklo_epi64(t0, t2);
  r1 = _mm256_unpackhi_epi64(t0, t2);
  r2 = _mm256_unpacklo_epi64(t1, t3);
  r3 = _mm256_unpackhi_epi64(t1, t3);
}

CORVEXAN_AVX2 inline V load_shuffled(const std::uint8_t* p, V shuffle) {
  return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const V*>(p)), shuffle);
}

CORVEXAN_AVX2 inline void store_shuffled(std::uint8_t* p, V v, V shuffle) {
  _mm256_storeu_si256(reinterpret_cast<V*>(p), _mm256_shuffle_epi8(v, shuffle));
}

// 16 blocks, 4 per register, to one register per word.
CORVEXAN_AVX2 inline void load(const std::uint8_t* p, V shuffle, V& a, V& b, V& c, V& d) {
  a = load_shuffled(p, shuffle);
  b = load_shuffled(p + 32, shuffle);
  c = load_shuffled(p + 64, shuffle);
  d = load_shuffled(p + 96, shuffle);
  transpose(a, b, c, d);
}

// The inverse of load.
CORVEXAN_AVX2 inline void store(std::uint8_t* p, V shuffle, V a, V b, V c, V d) {
  transpose(a, b, c, d);
  store_shuffled(p, a, shuffle);
  store_shuffled(p + 32, b, shuffle);
  store_shuffled(p + 64, c, shuffle);
  store_shuffled(p + 96, d, shuffle);
}

// Reads all G groups before writing any, so in may equal out.
template <bool ZeroKeys, std::size_t G>
CORVEXAN_AVX2 void cipher_groups(const std::uint8_t* in, std::uint8_t* out, const Avx2Key& k,
                                 const Shuffles& s) {
  Words<G> w;
  for (std::size_t g = 0; g < G; ++g) load(in + g * kBytes, s.load, w.a[g], w.b[g], w.c[g], w.d[g]);
  cipher_words<ZeroKeys>(w, k);
  for (std::size_t g = 0; g < G; ++g)
    store(out + g * kBytes, s.store, w.a[g], w.b[g], w.c[g], w.d[g]);
}

// The first `end` bytes, a multiple of one group.
template <bool ZeroKeys>
CORVEXAN_AVX2 void cipher_all(const std::uint8_t* in, std::uint8_t* out, std::size_t end,
                              const Avx2Key& k, const Shuffles& s) {
  std::size_t off = 0;
  for (; off + kAvx2Groups * kBytes <= end; off += kAvx2Groups * kBytes)
    cipher_groups<ZeroKeys, kAvx2Groups>(in + off, out + off, k, s);
  for (; off < end; off += kBytes) cipher_groups<ZeroKeys, 1>(in + off, out + off, k, s);
}

}  // namespace

CORVEXAN_AVX2 std::size_t idea_blocks_avx2(std::span<const std::uint8_t> in,
                                           std::span<std::uint8_t> out, const IDEAkey& Z,
                                           WordOrder in_order, WordOrder out_order) {
  const std::size_t end = in.size() / kBytes * kBytes;
  if (end == 0) return 0;
  Avx2Key k;
  broadcast(k, Z);
  const Shuffles s = shuffles(in_order, out_order);
  if (k.zero_subkeys) {
    cipher_all<true>(in.data(), out.data(), end, k, s);
  } else {
    cipher_all<false>(in.data(), out.data(), end, k, s);
  }
  secure_wipe(k);
  _mm256_zeroall();  // no subkey stays in a vector register
  return end / 8;
}

}  // namespace corvexan::detail

#endif  // CORVEXAN_X86
