// Chooses the cipher kernel: the widest the CPU and OS support, each narrower
// one finishing what the wider one leaves.
#include "idea/blocks.hpp"

#include "idea/blocks_internal.hpp"
#include "idea/path_choice.hpp"

#if CORVEXAN_HAS_SSE2
#include <cpuid.h>
#endif

namespace corvexan {
namespace {

#if CORVEXAN_HAS_SSE2

// On 32-bit x86 the feature bit in CPUID leaf 1 decides; a CPU without that leaf counts as lacking
// SSE2.
bool cpu_has_sse2() {
#if defined(__x86_64__)
  return true;
#else
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && (d & bit_SSE2) != 0;
#endif
}

#endif

#if CORVEXAN_HAS_AVX2

// XCR0: which register states the OS saves on a context switch.
std::uint64_t xcr0() {
  // XGETBV with ECX = 0 reads XCR0 as two 32-bit halves. It faults unless the OS has enabled
  // XSAVE, so call it only once the OSXSAVE bit has been seen.
  std::uint32_t lo = 0, hi = 0;
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return std::uint64_t{hi} << 32 | lo;
}

// The CPU has AVX2 and the OS saves the SSE and AVX state (XCR0 bits 1, 2).
bool cpu_has_avx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  // Both bits are required: an XCR0 of 3 masks to 2 and is refused, because the upper halves of
  // the AVX registers would not survive a context switch.
  if ((xcr0() & 0x6) != 0x6) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return (b & bit_AVX2) != 0;
}

#endif

bool supported(IdeaPath path) {
  switch (path) {
    case IdeaPath::scalar:
      return true;
    case IdeaPath::sse2:
#if CORVEXAN_HAS_SSE2
      return cpu_has_sse2();
#else
      return false;
#endif
    case IdeaPath::avx2:
#if CORVEXAN_HAS_AVX2
      // SSE2 is required as well because the AVX2 case in cipher_idea_blocks falls through to the
      // SSE2 kernel without another check.
      return cpu_has_avx2() && cpu_has_sse2();
#else
      return false;
#endif
    case IdeaPath::neon:
#if CORVEXAN_HAS_NEON
      return true;
#else
      return false;
#endif
    case IdeaPath::simd128:
#if CORVEXAN_HAS_SIMD128
      return true;
#else
      return false;
#endif
  }
  return false;
}

// Tries AVX2 before SSE2, since a CPU that passes the first test passes the second too.
IdeaPath detect() {
  if (supported(IdeaPath::simd128)) return IdeaPath::simd128;
  if (supported(IdeaPath::neon)) return IdeaPath::neon;
  if (supported(IdeaPath::avx2)) return IdeaPath::avx2;
  if (supported(IdeaPath::sse2)) return IdeaPath::sse2;
  return IdeaPath::scalar;
}

// Which paths the CPU and OS support, one bit each. Read-only once made: the
// first call makes it under the C++ runtime's thread-safe one-time
// initialisation, and it never changes after.
unsigned supported_paths() {
  static const unsigned paths = [] {
    unsigned bits = 0;
    for (const IdeaPath p :
         {IdeaPath::scalar, IdeaPath::sse2, IdeaPath::avx2, IdeaPath::neon, IdeaPath::simd128}) {
      if (supported(p)) bits |= 1u << static_cast<unsigned>(p);
    }
    return bits;
  }();
  return paths;
}

// The widest path, made once as supported_paths() is, and as read-only.
IdeaPath best_path() {
  // Detection runs once, on the first call; initialisation of a local static is thread-safe.
  static const IdeaPath best = detect();
  return best;
}

}  // namespace

void cipher_idea_blocks(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                        const IDEAkey& Z, WordOrder in_order, WordOrder out_order) {
  cipher_idea_blocks(in, out, Z, in_order, out_order, idea_path());
}

void cipher_idea_blocks(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                        const IDEAkey& Z, WordOrder in_order, WordOrder out_order, IdeaPath path) {
  if (!idea_path_supported(path)) path = best_path();
  std::size_t done = 0;
  // Each kernel takes the bytes the wider ones left.
  const auto run = [&](auto kernel) {
    done += 8 * kernel(in.subspan(done), out.subspan(done), Z, in_order, out_order);
  };
  switch (path) {
    case IdeaPath::simd128:
#if CORVEXAN_HAS_SIMD128
      run(detail::idea_blocks_simd128);
#endif
      break;
    case IdeaPath::neon:
#if CORVEXAN_HAS_NEON
      run(detail::idea_blocks_neon);
#endif
      break;
    case IdeaPath::avx2:
#if CORVEXAN_HAS_AVX2
      run(detail::idea_blocks_avx2);
#endif
      [[fallthrough]];
    case IdeaPath::sse2:
#if CORVEXAN_HAS_SSE2
      run(detail::idea_blocks_sse2);
#endif
      [[fallthrough]];
    case IdeaPath::scalar:
      break;
  }
  run(detail::idea_blocks_scalar);
}

IdeaPath idea_path() {
  const int best = static_cast<int>(best_path());
  const auto chosen = static_cast<IdeaPath>(corvexan_idea_path_choice(best));
  return idea_path_supported(chosen) ? chosen : best_path();
}

IdeaPath default_idea_path() {
  return best_path();
}

const char* idea_path_name(IdeaPath path) {
  switch (path) {
    case IdeaPath::scalar:
      return "scalar";
    case IdeaPath::sse2:
      return "sse2";
    case IdeaPath::avx2:
      return "avx2";
    case IdeaPath::neon:
      return "neon";
    case IdeaPath::simd128:
      return "simd128";
  }
  return "unknown";
}

bool idea_path_supported(IdeaPath path) {
  const auto bit = static_cast<unsigned>(path);
  return bit < 32 && (supported_paths() >> bit & 1u) != 0;
}

// Lanes per register times registers in flight: 8 * 4 = 32 blocks for SSE2, 16 * 6 = 96 for AVX2.
std::size_t idea_blocks_per_step(IdeaPath path) {
  switch (path) {
    case IdeaPath::scalar:
      return detail::kScalarLanes;
    case IdeaPath::sse2:
      return 8 * detail::kSse2Groups;
    case IdeaPath::avx2:
      return 16 * detail::kAvx2Groups;
    case IdeaPath::neon:
      return 8 * detail::kNeonGroups;
    case IdeaPath::simd128:
      return 8 * detail::kSimd128Groups;
  }
  return 1;
}

}  // namespace corvexan
