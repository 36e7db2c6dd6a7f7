// Test data: n bytes drawn from a Mersenne twister, each the low 8 bits of
// one draw, so that a seed gives the same bytes on every target.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace corvexan::test {

// Continues `gen`, for tests that draw several buffers from one sequence.
// Bytes is std::string or a vector of 8-bit values.
template <class Bytes = std::string>
Bytes random_bytes(std::size_t n, std::mt19937& gen) {
  using Byte = typename Bytes::value_type;
  Bytes bytes(n, Byte{});
  for (auto& b : bytes) b = static_cast<Byte>(gen());
  return bytes;
}

template <class Bytes = std::string>
Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  return random_bytes<Bytes>(n, gen);
}

}  // namespace corvexan::test
