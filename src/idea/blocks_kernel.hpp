// The IDEA block transform over many blocks, written once for every register
// width. A kernel's file defines CORVEXAN_KERNEL_TARGET (the function
// attribute naming its instruction set, empty for the baseline) and a traits
// type, then includes this header; its entry point calls cipher_blocks.
//
// The traits type T supplies:
//   V                       one register: one 16-bit word of T::kBlocks blocks
//   kBlocks, kGroups        blocks per register; register groups in flight
//   Key                     the schedule broadcast to registers
//   kZeroRule               how zero multiplicative subkeys are met (ZeroRule)
//   broadcast(Key&, Z)      fills Key; true when a multiplicative subkey is 0
//   subkey(Key, i)          subkey i in every lane
//   add(V, V), xor_(V, V)   on 16-bit words
//   mul<ZeroKeys>(V, Key, i)  the product modulo 65537 with subkey i, x = 0
//                           standing for 65536; subkey i is nonzero unless
//                           ZeroKeys and kZeroRule == ZeroRule::blend
//   zero_subkey(Key, i), one_minus(V)   for the branch rules only
//   Orders, orders(in, out) the word orders in the form load and store take
//   load(p, Orders, a, b, c, d), store(p, Orders, a, b, c, d)
//                           kBlocks blocks at p, one register per word
//   clear_registers()       overwrites registers that may hold subkeys
//
// Everything here has internal linkage, so each kernel's file gets its own
// copy compiled for its own instruction set.
#pragma once

#ifndef CORVEXAN_KERNEL_TARGET
#error "define CORVEXAN_KERNEL_TARGET before including blocks_kernel.hpp"
#endif

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/wipe.hpp"
#include "idea/blocks.hpp"
#include "idea/idea.hpp"

namespace corvexan::detail {

// A zero subkey stands for 65536 = -1, so its product with x is 1 - x.
enum class ZeroRule {
  branch,         // with zero subkeys, one test per multiplication step, then 1 - x
  branch_always,  // that test in every schedule (see the SSE2 kernel)
  blend,          // mul<true> gives it without a branch, at the cost of one addition
};

namespace {

// Word registers of G groups of T::kBlocks blocks.
template <class T, std::size_t G>
struct Words {
  typename T::V a[G], b[G], c[G], d[G];
};

// ZeroKeys: the schedule has zero multiplicative subkeys; a schedule without
// them needs no test.
template <class T, bool ZeroKeys, std::size_t G>
CORVEXAN_KERNEL_TARGET inline void mul_step(typename T::V (&x)[G], const typename T::Key& k,
                                            std::size_t i) {
  constexpr bool test =
      T::kZeroRule == ZeroRule::branch_always || (ZeroKeys && T::kZeroRule == ZeroRule::branch);
  if constexpr (test) {
    if (T::zero_subkey(k, i)) {
      for (std::size_t g = 0; g < G; ++g) x[g] = T::one_minus(x[g]);
      return;
    }
  }
  constexpr bool blend = ZeroKeys && T::kZeroRule == ZeroRule::blend;
  for (std::size_t g = 0; g < G; ++g) x[g] = T::template mul<blend>(x[g], k, i);
}

template <class T, std::size_t G>
CORVEXAN_KERNEL_TARGET inline void add_step(typename T::V (&x)[G], typename T::V z) {
  for (std::size_t g = 0; g < G; ++g) x[g] = T::add(x[g], z);
}

template <class T, bool ZeroKeys, std::size_t G>
CORVEXAN_KERNEL_TARGET inline void round(Words<T, G>& w, const typename T::Key& k, std::size_t i) {
  using V = typename T::V;
  mul_step<T, ZeroKeys>(w.a, k, i);
  add_step<T>(w.b, T::subkey(k, i + 1));
  add_step<T>(w.c, T::subkey(k, i + 2));
  mul_step<T, ZeroKeys>(w.d, k, i + 3);
  V t1[G], t2[G];
  for (std::size_t g = 0; g < G; ++g) t2[g] = T::xor_(w.a[g], w.c[g]);
  mul_step<T, ZeroKeys>(t2, k, i + 4);
  for (std::size_t g = 0; g < G; ++g) t1[g] = T::add(t2[g], T::xor_(w.b[g], w.d[g]));
  mul_step<T, ZeroKeys>(t1, k, i + 5);
  for (std::size_t g = 0; g < G; ++g) {
    const V s = T::add(t1[g], t2[g]);
    w.a[g] = T::xor_(w.a[g], t1[g]);
    w.d[g] = T::xor_(w.d[g], s);
    const V b = w.b[g];
    w.b[g] = T::xor_(w.c[g], t1[g]);
    w.c[g] = T::xor_(s, b);
  }
}

template <class T, bool ZeroKeys, std::size_t G>
CORVEXAN_KERNEL_TARGET inline void cipher_words(Words<T, G>& w, const typename T::Key& k) {
  for (std::size_t r = 0; r < 8; ++r) round<T, ZeroKeys>(w, k, 6 * r);
  mul_step<T, ZeroKeys>(w.a, k, 48);
  mul_step<T, ZeroKeys>(w.d, k, 51);
  // The output transform takes the middle words crosswise.
  for (std::size_t g = 0; g < G; ++g) {
    const typename T::V b = w.b[g];
    w.b[g] = T::add(w.c[g], T::subkey(k, 49));
    w.c[g] = T::add(b, T::subkey(k, 50));
  }
}

// Reads all G groups before writing any, so in may equal out.
template <class T, bool ZeroKeys, std::size_t G>
CORVEXAN_KERNEL_TARGET void cipher_groups(const std::uint8_t* in, std::uint8_t* out,
                                          const typename T::Key& k, const typename T::Orders& o) {
  constexpr std::size_t bytes = 8 * T::kBlocks;
  Words<T, G> w;
  for (std::size_t g = 0; g < G; ++g) T::load(in + g * bytes, o, w.a[g], w.b[g], w.c[g], w.d[g]);
  cipher_words<T, ZeroKeys>(w, k);
  for (std::size_t g = 0; g < G; ++g) T::store(out + g * bytes, o, w.a[g], w.b[g], w.c[g], w.d[g]);
}

// The first `end` bytes, a multiple of one register's blocks.
template <class T, bool ZeroKeys>
CORVEXAN_KERNEL_TARGET void cipher_all(const std::uint8_t* in, std::uint8_t* out, std::size_t end,
                                       const typename T::Key& k, const typename T::Orders& o) {
  constexpr std::size_t bytes = 8 * T::kBlocks;
  std::size_t off = 0;
  for (; off + T::kGroups * bytes <= end; off += T::kGroups * bytes)
    cipher_groups<T, ZeroKeys, T::kGroups>(in + off, out + off, k, o);
  for (; off < end; off += bytes) cipher_groups<T, ZeroKeys, 1>(in + off, out + off, k, o);
}

// The kernels' frames lie below the caller's; what they spill there (all of
// their words, in an unoptimised build) holds the last blocks they
// transformed. Called from cipher_blocks once its work is done, this frame
// takes their place and is zeroed: once per call, never per block.
__attribute__((noinline)) inline void scrub_kernel_frames() {
  unsigned char frames[2048];
  secure_wipe(frames, sizeof frames);
}

// Transforms the leading whole registers' worth of blocks; returns how many
// blocks that was.
template <class T>
CORVEXAN_KERNEL_TARGET std::size_t cipher_blocks(std::span<const std::uint8_t> in,
                                                 std::span<std::uint8_t> out, const IDEAkey& Z,
                                                 WordOrder in_order, WordOrder out_order) {
  constexpr std::size_t bytes = 8 * T::kBlocks;
  const std::size_t end = in.size() / bytes * bytes;
  if (end == 0) return 0;
    // The broadcast schedule takes KiBs (6.5 for AVX2), too much for a run under
    // a small stack limit (ulimit -s 16): it is kept per thread instead. Windows
    // limits no stack that way, and its thread-local storage is allocated on
    // first use, so there it stays on the stack.
#ifdef _WIN32
  typename T::Key k;
#else
  static thread_local typename T::Key k;
#endif
  const typename T::Orders o = T::orders(in_order, out_order);
  if (T::broadcast(k, Z)) {
    cipher_all<T, true>(in.data(), out.data(), end, k, o);
  } else {
    cipher_all<T, false>(in.data(), out.data(), end, k, o);
  }
  secure_wipe(k);
  T::clear_registers();
  scrub_kernel_frames();
  return end / 8;
}

}  // namespace
}  // namespace corvexan::detail
