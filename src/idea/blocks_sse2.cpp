// IDEA on 8 blocks per SSE2 register: 16-bit lanes, each register holding one
// word of 8 blocks, several 8-block groups interleaved.
#include "idea/blocks_internal.hpp"

#if CORVEXAN_X86

#include <emmintrin.h>

#include "idea/wipe.hpp"

// SSE2 is the x86-64 baseline; on 32-bit x86 the dispatcher checks CPUID.
#define CORVEXAN_SSE2 __attribute__((target("sse2")))

namespace corvexan::detail {
namespace {

using V = __m128i;
constexpr std::size_t kBlocks = 8;
constexpr std::size_t kBytes = 8 * kBlocks;

// The schedule with every subkey broadcast to all lanes.
struct Sse2Key {
  V z[52];
  std::uint64_t zero;  // bit i set when Z[i] == 0
};

CORVEXAN_SSE2 void broadcast(Sse2Key& k, const IDEAkey& Z) {
  k.zero = 0;
  for (std::size_t i = 0; i < Z.size(); ++i) {
    k.z[i] = _mm_set1_epi16(static_cast<short>(Z[i]));
    if (Z[i] == 0) k.zero |= std::uint64_t{1} << i;
  }
}

// x * z mod 65537 for z != 0: lo - hi + (lo <= hi) on the 32-bit product (lo
// and hi are never equal). A zero x stands for 65536 and gives 1 - z; the
// formula gives 1 there, so z is taken off those lanes.
CORVEXAN_SSE2 inline V mul(V x, V z) {
  const V zero = _mm_setzero_si128();
  const V lo = _mm_mullo_epi16(x, z);
  const V hi = _mm_mulhi_epu16(x, z);
  const V borrow = _mm_cmpeq_epi16(_mm_subs_epu16(lo, hi), zero);
  const V r = _mm_sub_epi16(_mm_sub_epi16(lo, hi), borrow);
  return _mm_sub_epi16(r, _mm_and_si128(_mm_cmpeq_epi16(x, zero), z));
}

template <std::size_t G>
CORVEXAN_SSE2 inline void mul_step(V (&x)[G], const Sse2Key& k, std::size_t i) {
  if (k.zero >> i & 1) {
    // A zero subkey stands for 65536 = -1: the product is 1 - x.
    const V one = _mm_set1_epi16(1);
    for (std::size_t g = 0; g < G; ++g) x[g] = _mm_sub_epi16(one, x[g]);
  } else {
    for (std::size_t g = 0; g < G; ++g) x[g] = mul(x[g], k.z[i]);
  }
}

template <std::size_t G>
CORVEXAN_SSE2 inline void add_step(V (&x)[G], V z) {
  for (std::size_t g = 0; g < G; ++g) x[g] = _mm_add_epi16(x[g], z);
}

// Word registers of G groups of 8 blocks.
template <std::size_t G>
struct Words {
  V a[G], b[G], c[G], d[G];
};

template <std::size_t G>
CORVEXAN_SSE2 inline void round(Words<G>& w, const Sse2Key& k, std::size_t i) {
  mul_step(w.a, k, i);
  add_step(w.b, k.z[i + 1]);
  add_step(w.c, k.z[i + 2]);
  mul_step(w.d, k, i + 3);
  V t1[G], t2[G];
  for (std::size_t g = 0; g < G; ++g) t2[g] = _mm_xor_si128(w.a[g], w.c[g]);
  mul_step(t2, k, i + 4);
  for (std::size_t g = 0; g < G; ++g) t1[g] = _mm_add_epi16(t2[g], _mm_xor_si128(w.b[g], w.d[g]));
  mul_step(t1, k, i + 5);
  for (std::size_t g = 0; g < G; ++g) {
    const V s = _mm_add_epi16(t1[g], t2[g]);
    w.a[g] = _mm_xor_si128(w.a[g], t1[g]);
    w.d[g] = _mm_xor_si128(w.d[g], s);
    const V b = w.b[g];
    w.b[g] = _mm_xor_si128(w.c[g], t1[g]);
    w.c[g] = _mm_xor_si128(s, b);
  }
}

template <std::size_t G>
CORVEXAN_SSE2 inline void cipher_words(Words<G>& w, const Sse2Key& k) {
  for (std::size_t r = 0; r < 8; ++r) round(w, k, 6 * r);
  mul_step(w.a, k, 48);
  mul_step(w.d, k, 51);
  // The output transform takes the middle words crosswise.
  for (std::size_t g = 0; g < G; ++g) {
    const V b = w.b[g];
    w.b[g] = _mm_add_epi16(w.c[g], k.z[49]);
    w.c[g] = _mm_add_epi16(b, k.z[50]);
  }
}

CORVEXAN_SSE2 inline V swap_bytes(V v) {
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// 8 blocks, 2 per register, to one register per word (lane j = block j).
CORVEXAN_SSE2 inline void load(const std::uint8_t* p, bool swap, V& a, V& b, V& c, V& d) {
  V r0 = _mm_loadu_si128(reinterpret_cast<const V*>(p));
  V r1 = _mm_loadu_si128(reinterpret_cast<const V*>(p + 16));
  V r2 = _mm_loadu_si128(reinterpret_cast<const V*>(p + 32));
  V r3 = _mm_loadu_si128(reinterpret_cast<const V*>(p + 48));
  if (swap) {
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
CORVEXAN_SSE2 inline void store(std::uint8_t* p, bool swap, V a, V b, V c, V d) {
  const V y0 = _mm_unpacklo_epi16(a, b);  // words 0 and 1 of blocks 0..3
  const V y1 = _mm_unpackhi_epi16(a, b);  // of blocks 4..7
  const V y2 = _mm_unpacklo_epi16(c, d);  // words 2 and 3 of blocks 0..3
  const V y3 = _mm_unpackhi_epi16(c, d);
  V r0 = _mm_unpacklo_epi32(y0, y2);
  V r1 = _mm_unpackhi_epi32(y0, y2);
  V r2 = _mm_unpacklo_epi32(y1, y3);
  V r3 = _mm_unpackhi_epi32(y1, y3);
  if (swap) {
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

// Reads all G groups before writing any, so in may equal out.
template <std::size_t G>
CORVEXAN_SSE2 void cipher_groups(const std::uint8_t* in, std::uint8_t* out, const Sse2Key& k,
                                 bool swap_in, bool swap_out) {
  Words<G> w;
  for (std::size_t g = 0; g < G; ++g)
    load(in + g * kBytes, swap_in, w.a[g], w.b[g], w.c[g], w.d[g]);
  cipher_words(w, k);
  for (std::size_t g = 0; g < G; ++g)
    store(out + g * kBytes, swap_out, w.a[g], w.b[g], w.c[g], w.d[g]);
}

// Overwrites every vector register that may still hold subkeys.
CORVEXAN_SSE2 void clear_vector_registers() {
#if defined(__x86_64__)
  asm volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
      "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
      "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
      "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
      "pxor %%xmm15, %%xmm15" ::
          : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
            "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#else
  asm volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
      "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7" ::
          : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
#endif
}

}  // namespace

CORVEXAN_SSE2 std::size_t idea_blocks_sse2(std::span<const std::uint8_t> in,
                                           std::span<std::uint8_t> out, const IDEAkey& Z,
                                           WordOrder in_order, WordOrder out_order) {
  const std::size_t end = in.size() / kBytes * kBytes;
  if (end == 0) return 0;
  Sse2Key k;
  broadcast(k, Z);
  const bool swap_in = in_order == WordOrder::big_endian;
  const bool swap_out = out_order == WordOrder::big_endian;
  std::size_t off = 0;
  for (; off + kSse2Groups * kBytes <= end; off += kSse2Groups * kBytes)
    cipher_groups<kSse2Groups>(in.data() + off, out.data() + off, k, swap_in, swap_out);
  for (; off < end; off += kBytes)
    cipher_groups<1>(in.data() + off, out.data() + off, k, swap_in, swap_out);
  secure_wipe(k);
  clear_vector_registers();
  return end / 8;
}

}  // namespace corvexan::detail

#endif  // CORVEXAN_X86
