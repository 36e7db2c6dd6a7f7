// Plain sizes around the block, dot (256 words) and 1 MiB boundaries, with
// the container and the progress each gives, written out by hand so that the
// layout is checked against figures, not against its own formula.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>

namespace corvexan::test {

struct SizeCase {
  std::uint64_t plain;
  std::uint64_t container;
  std::size_t dots;
  std::array<std::uint8_t, 4> field;  // the length field, little-endian
};

// Blocks = floor(n / 8) + 1, words = 4 * blocks.
inline constexpr SizeCase kSizeCases[] = {
    {0, 12, 1, {0, 0, 0, 0}},
    {1, 12, 1, {1, 0, 0, 0}},
    {7, 12, 1, {7, 0, 0, 0}},
    {8, 20, 1, {8, 0, 0, 0}},
    {9, 20, 1, {9, 0, 0, 0}},
    {16, 28, 1, {16, 0, 0, 0}},
    {504, 516, 1, {0xF8, 1, 0, 0}},                   // 64 blocks, 256 words
    {511, 516, 1, {0xFF, 1, 0, 0}},                   // 64 blocks, 256 words
    {512, 524, 2, {0, 2, 0, 0}},                      // 65 blocks, 260 words
    {1000, 1012, 2, {0xE8, 3, 0, 0}},                 // 126 blocks, 504 words
    {1024, 1036, 3, {0, 4, 0, 0}},                    // 129 blocks, 516 words
    {2047, 2052, 4, {0xFF, 7, 0, 0}},                 // 256 blocks, 1024 words
    {2048, 2060, 5, {0, 8, 0, 0}},                    // 257 blocks, 1028 words
    {2051, 2060, 5, {3, 8, 0, 0}},                    // 256 * 8 + 3
    {70000, 70012, 137, {0x70, 0x11, 1, 0}},          // 8751 blocks, 35004 words
    {1048575, 1048580, 2048, {0xFF, 0xFF, 0x0F, 0}},  // 131072 blocks
    {1048576, 1048588, 2049, {0, 0, 0x10, 0}},        // 131073 blocks
    {1048579, 1048588, 2049, {3, 0, 0x10, 0}},
};

inline void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.plain << " bytes";
}

}  // namespace corvexan::test
