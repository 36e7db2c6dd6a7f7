// clear_vector_registers() on the machine's own registers: each register
// that can hold a secret is filled with a pattern, the call made, and the
// register read back.
#include "base/registers.hpp"

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

namespace corvexan {
namespace {

#if defined(__x86_64__) && !defined(_WIN32)
using Vector = std::array<std::uint8_t, 64>;

bool zero(const Vector& v, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    if (v[i] != 0) return false;
  }
  return true;
}

const Vector kPattern = [] {
  Vector v{};
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(0xA5 ^ i);
  return v;
}();

// Filled in one statement and read back in another: the compiler's own code
// between them uses none of these registers (it has no AVX-512 here).
TEST(VectorRegisters, XmmAndYmmAreZeroed) {
  Vector xmm8{}, ymm15{};
  if (__builtin_cpu_supports("avx")) {
    asm volatile("vmovdqu %0, %%ymm15" ::"m"(kPattern));
  } else {
    asm volatile("movdqu %0, %%xmm15" ::"m"(kPattern));
  }
  asm volatile("movdqu %0, %%xmm8" ::"m"(kPattern));
  clear_vector_registers();
  asm volatile("movdqu %%xmm8, %0" : "=m"(xmm8));
  if (__builtin_cpu_supports("avx")) {
    asm volatile("vmovdqu %%ymm15, %0" : "=m"(ymm15));
  } else {
    asm volatile("movdqu %%xmm15, %0" : "=m"(ymm15));
  }
  EXPECT_TRUE(zero(xmm8, 16));
  EXPECT_TRUE(zero(ymm15, 32));
}

// zmm16-31 are what the C library's EVEX string routines load.
TEST(VectorRegisters, AllOfAvx512IsZeroed) {
  if (!__builtin_cpu_supports("avx512f")) GTEST_SKIP() << "no AVX-512 here";
  Vector zmm5{}, zmm16{}, zmm31{};
  std::uint32_t k7 = 1;
  asm volatile(
      "vmovdqu64 %0, %%zmm5\n\tvmovdqu64 %0, %%zmm16\n\tvmovdqu64 %0, %%zmm31\n\t"
      "kxnorw %%k7, %%k7, %%k7" ::"m"(kPattern));
  clear_vector_registers();
  asm volatile(
      "vmovdqu64 %%zmm5, %0\n\tvmovdqu64 %%zmm16, %1\n\tvmovdqu64 %%zmm31, %2\n\t"
      "kmovw %%k7, %3"
      : "=m"(zmm5), "=m"(zmm16), "=m"(zmm31), "=r"(k7));
  EXPECT_TRUE(zero(zmm5, 64));
  EXPECT_TRUE(zero(zmm16, 64));
  EXPECT_TRUE(zero(zmm31, 64));
  EXPECT_EQ(k7, 0u);
}
#endif

}  // namespace
}  // namespace corvexan
