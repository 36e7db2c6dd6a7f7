// x86 and x86-64: SSE, AVX and AVX-512, as cpuid and XCR0 say the CPU and
// the OS provide them.
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

#include "base/registers.hpp"

namespace corvexan {
namespace {

struct VectorUnits {
  bool sse = false;
  bool avx = false;
  bool avx512 = false;
};

// XCR0, the state components the OS saves and so allows.
unsigned long long enabled_state() {
  unsigned low = 0, high = 0;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<unsigned long long>(high) << 32) | low;
}

VectorUnits detect() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  VectorUnits units;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return units;
  units.sse = (d & bit_SSE) != 0;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return units;
  const unsigned long long state = enabled_state();
  constexpr unsigned long long kSseAvx = 0x6, kAvx512 = 0xE0;  // XMM|YMM; opmask|ZMM_Hi256|Hi16_ZMM
  units.avx = (state & kSseAvx) == kSseAvx;
  // int in clang's cpuid.h, unsigned in gcc's.
  const auto max_leaf = static_cast<unsigned>(__get_cpuid_max(0, nullptr));
  if (units.avx && max_leaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    units.avx512 = (b & bit_AVX512F) != 0 && (state & kAvx512) == kAvx512;
  }
  return units;
}

// The mask registers, and on x86-64 zmm16-31, which VZEROALL leaves alone.
void clear_avx512_only() noexcept {
  asm volatile(
      "kxorw %%k0, %%k0, %%k0\n\tkxorw %%k1, %%k1, %%k1\n\t"
      "kxorw %%k2, %%k2, %%k2\n\tkxorw %%k3, %%k3, %%k3\n\t"
      "kxorw %%k4, %%k4, %%k4\n\tkxorw %%k5, %%k5, %%k5\n\t"
      "kxorw %%k6, %%k6, %%k6\n\tkxorw %%k7, %%k7, %%k7" ::
          : "memory");
#if defined(__x86_64__)
  asm volatile(
      "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
      "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
      "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
      "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
      "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
      "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
      "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
      "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31" ::
          : "memory");
#endif
}

#if defined(_WIN32)
// The Windows x64 convention has the callee keep xmm6-15's low 128 bits: only
// the rest is cleared, so nothing of a caller's is lost or saved on the stack.
void clear_avx() noexcept {
  asm volatile("vzeroupper" ::: "memory");
}
void clear_sse() noexcept {
  asm volatile(
      "xorps %%xmm0, %%xmm0\n\txorps %%xmm1, %%xmm1\n\txorps %%xmm2, %%xmm2\n\t"
      "xorps %%xmm3, %%xmm3\n\txorps %%xmm4, %%xmm4\n\txorps %%xmm5, %%xmm5" ::
          : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "memory");
}
#elif defined(__x86_64__)
// Every vector register is the caller's to lose: all of them go, the upper
// halves of ymm/zmm0-15 with VZEROALL.
void clear_avx() noexcept {
  asm volatile("vzeroall" ::
                   : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                     "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
}
void clear_sse() noexcept {
  asm volatile(
      "xorps %%xmm0, %%xmm0\n\txorps %%xmm1, %%xmm1\n\txorps %%xmm2, %%xmm2\n\t"
      "xorps %%xmm3, %%xmm3\n\txorps %%xmm4, %%xmm4\n\txorps %%xmm5, %%xmm5\n\t"
      "xorps %%xmm6, %%xmm6\n\txorps %%xmm7, %%xmm7\n\txorps %%xmm8, %%xmm8\n\t"
      "xorps %%xmm9, %%xmm9\n\txorps %%xmm10, %%xmm10\n\txorps %%xmm11, %%xmm11\n\t"
      "xorps %%xmm12, %%xmm12\n\txorps %%xmm13, %%xmm13\n\txorps %%xmm14, %%xmm14\n\t"
      "xorps %%xmm15, %%xmm15" ::
          : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
            "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
}
#else
// 32-bit x86: xmm0-7 and their upper halves. The baseline has no SSE, so
// each routine names the instructions it may use; it runs only where the CPU
// has them.
[[gnu::target("avx")]] void clear_avx() noexcept {
  asm volatile("vzeroall" ::
                   : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "memory");
}
[[gnu::target("sse")]] void clear_sse() noexcept {
  asm volatile(
      "xorps %%xmm0, %%xmm0\n\txorps %%xmm1, %%xmm1\n\txorps %%xmm2, %%xmm2\n\t"
      "xorps %%xmm3, %%xmm3\n\txorps %%xmm4, %%xmm4\n\txorps %%xmm5, %%xmm5\n\t"
      "xorps %%xmm6, %%xmm6\n\txorps %%xmm7, %%xmm7" ::
          : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "memory");
}
#endif

}  // namespace

void clear_vector_registers() noexcept {
  // Found once, under the C++ runtime's thread-safe one-time initialisation,
  // and read-only after it.
  static const VectorUnits units = detect();
  if (units.avx512) clear_avx512_only();
  if (units.avx) {
    clear_avx();
  } else if (units.sse) {
    clear_sse();
  }
}

}  // namespace corvexan
#endif
