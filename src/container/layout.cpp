/*
 * Converts the length field to and from its four bytes, and judges a container's size against the
 * one its length calls for.
 */
#include "container/layout.hpp"

namespace corvexan {

std::array<std::uint8_t, kLengthFieldBytes> encode_length_field(std::int32_t length) {
  // Unsigned shifts keep the sign bit plain data: -2 becomes FE FF FF FF.
  const auto v = static_cast<std::uint32_t>(length);
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

std::int32_t decode_length_field(std::span<const std::uint8_t, kLengthFieldBytes> field) {
  return static_cast<std::int32_t>(std::uint32_t{field[0]} | std::uint32_t{field[1]} << 8 |
                                   std::uint32_t{field[2]} << 16 | std::uint32_t{field[3]} << 24);
}

bool whole_container(std::uint64_t size, std::int64_t length) {
  if (length < 0) return false;
  const std::int64_t blocks = length / 8 + 1;
  return size == kLengthFieldBytes + kBlockBytes * static_cast<std::uint64_t>(blocks);
}

LayoutVerdict layout_verdict(std::uint64_t size, std::int64_t length) {
  // Negative lengths must go before the size is computed: -16 would give -1 blocks, a huge number
  // once unsigned.
  if (size < kLengthFieldBytes || length < 0) return LayoutVerdict::not_container;
  const std::uint64_t expected = whole_container_size(length);
  if (size < expected) return LayoutVerdict::cut;
  return size == expected ? LayoutVerdict::whole : LayoutVerdict::extra;
}

std::uint64_t whole_container_size(std::int64_t length) {
  // The extra block is there even for multiples of 8: length 15 takes 2 blocks and 20 bytes,
  // length 16 takes 3 and 28.
  const auto blocks = static_cast<std::uint64_t>(length / 8 + 1);
  return kLengthFieldBytes + kBlockBytes * blocks;
}

}  // namespace corvexan
