// Zeroing of the vector registers. The C library's string routines leave
// what they last loaded in them (strlen over a pass phrase loads the bytes
// around it, in the registers AVX-512 adds too), and later code may store
// a register it never set to the stack, where the bytes outlive the wipe of
// the phrase itself. Called right after a secret is wiped from memory.
#pragma once

namespace corvexan {

#if defined(__x86_64__)
// Every vector register of x86-64 is the caller's to save, so a call may
// zero them all.
[[gnu::target("avx512f"), gnu::noinline]] inline void zero_avx512_registers() {
  asm volatile(
      "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
      "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
      "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
      "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
      "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
      "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
      "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
      "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31\n\t"
      "vzeroall" ::
          : "memory");
}

[[gnu::target("avx"), gnu::noinline]] inline void zero_avx_registers() {
  asm volatile("vzeroall" ::: "memory");
}

[[gnu::noinline]] inline void zero_sse_registers() {
  asm volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
      "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
      "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
      "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
      "pxor %%xmm15, %%xmm15" ::
          : "memory");
}

inline void wipe_vector_registers() {
  if (__builtin_cpu_supports("avx512f")) {
    zero_avx512_registers();
  } else if (__builtin_cpu_supports("avx")) {
    zero_avx_registers();
  } else {
    zero_sse_registers();
  }
}
#else
// Elsewhere (32-bit x86, ARM, s390x, WebAssembly) nothing is done: some of
// those registers are the callee's to keep.
inline void wipe_vector_registers() {}
#endif

}  // namespace corvexan
