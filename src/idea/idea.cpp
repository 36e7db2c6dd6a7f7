#include "idea/idea.hpp"

#include "base/registers.hpp"
#include "base/wipe.hpp"

namespace corvexan {

uint16 mul(uint16 a, uint16 b) {
  // 0 stands for 65536 = -1 (mod 65537), so a product with it is a negation.
  if (a == 0) return static_cast<uint16>(1 - b);
  if (b == 0) return static_cast<uint16>(1 - a);
  const std::uint32_t p = std::uint32_t{a} * b;
  const auto lo = static_cast<uint16>(p);
  const auto hi = static_cast<uint16>(p >> 16);
  // 2^16 = -1 (mod 65537): p = hi * 2^16 + lo = lo - hi.
  return static_cast<uint16>(lo - hi + (lo < hi ? 1 : 0));
}

uint16 inv(uint16 x) {
  if (x <= 1) return x;
  const std::uint32_t t1_wide = 0x10001u / x;
  auto y = static_cast<uint16>(0x10001u % x);
  if (y == 1) return static_cast<uint16>(1 - t1_wide);
  auto t1 = static_cast<uint16>(t1_wide);
  uint16 t0 = 1;
  do {
    auto q = static_cast<uint16>(x / y);
    x = static_cast<uint16>(x % y);
    t0 = static_cast<uint16>(t0 + q * t1);
    if (x == 1) return t0;
    q = static_cast<uint16>(y / x);
    y = static_cast<uint16>(y % x);
    t1 = static_cast<uint16>(t1 + q * t0);
  } while (y != 1);
  return static_cast<uint16>(1 - t1);
}

void en_key_idea(std::span<const uint16, 8> userkey, IDEAkey& Z) {
  for (std::size_t j = 0; j < 8; ++j) Z[j] = userkey[j];
  // Each group of 8 is the previous one as a 128-bit value rotated left by 25 bits.
  for (std::size_t j = 8; j < Z.size(); ++j) {
    const std::size_t prev = (j / 8 - 1) * 8;
    const std::size_t k = j % 8;
    Z[j] = static_cast<uint16>((Z[prev + (k + 1) % 8] << 9) | (Z[prev + (k + 2) % 8] >> 7));
  }
  // The compiler may have built and copied the schedule in vector registers.
  clear_vector_registers();
}

static uint16 neg(uint16 x) {
  return static_cast<uint16>(0u - x);
}

void de_key_idea(const IDEAkey& Z, IDEAkey& DK) {
  IDEAkey T;
  T[0] = inv(Z[48]);
  T[1] = neg(Z[49]);
  T[2] = neg(Z[50]);
  T[3] = inv(Z[51]);
  T[4] = Z[46];
  T[5] = Z[47];
  // The additive subkeys trade places in the inner rounds, undoing the round's swap.
  for (std::size_t k = 1; k < 8; ++k) {
    T[6 * k] = inv(Z[48 - 6 * k]);
    T[6 * k + 1] = neg(Z[50 - 6 * k]);
    T[6 * k + 2] = neg(Z[49 - 6 * k]);
    T[6 * k + 3] = inv(Z[51 - 6 * k]);
    T[6 * k + 4] = Z[46 - 6 * k];
    T[6 * k + 5] = Z[47 - 6 * k];
  }
  T[48] = inv(Z[0]);
  T[49] = neg(Z[1]);
  T[50] = neg(Z[2]);
  T[51] = inv(Z[3]);
  DK = T;
  secure_wipe(T);
  // The copy ran through vector registers, which nothing else clears.
  clear_vector_registers();
}

void cipher_idea(std::span<const uint16, 4> in, std::span<uint16, 4> out, const IDEAkey& Z) {
  uint16 x1 = in[0], x2 = in[1], x3 = in[2], x4 = in[3];
  const uint16* z = Z.data();
  for (int round = 0; round < 8; ++round, z += 6) {
    x1 = mul(x1, z[0]);
    x2 = static_cast<uint16>(x2 + z[1]);
    x3 = static_cast<uint16>(x3 + z[2]);
    x4 = mul(x4, z[3]);
    uint16 t2 = mul(static_cast<uint16>(x1 ^ x3), z[4]);
    const uint16 t1 = mul(static_cast<uint16>(t2 + (x2 ^ x4)), z[5]);
    t2 = static_cast<uint16>(t1 + t2);
    x1 ^= t1;
    x4 ^= t2;
    t2 ^= x2;
    x2 = static_cast<uint16>(x3 ^ t1);
    x3 = t2;
  }
  out[0] = mul(x1, z[0]);
  out[1] = static_cast<uint16>(x3 + z[1]);
  out[2] = static_cast<uint16>(x2 + z[2]);
  out[3] = mul(x4, z[3]);
}

}  // namespace corvexan
