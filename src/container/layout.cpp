#include "container/layout.hpp"

namespace corvexan {

std::array<std::uint8_t, kLengthFieldBytes> encode_length_field(std::int32_t length) {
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

std::uint64_t last_block_offset(std::int32_t length) {
  return kLengthFieldBytes + kBlockBytes * (static_cast<std::uint64_t>(length) / kBlockBytes);
}

ContainerVerdict container_verdict(std::uint64_t size, std::optional<std::int32_t> length,
                                   std::optional<bool> fill_zero) {
  ContainerVerdict v;
  if (!length || *length < 0 || size < kLengthFieldBytes + kBlockBytes) return v;
  v.announced_size = last_block_offset(*length) + kBlockBytes;
  if (size < v.announced_size) {
    v.form = ContainerForm::cut;
    v.missing = v.announced_size - size;
    return v;
  }
  v.form = size == v.announced_size ? ContainerForm::whole : ContainerForm::extra_bytes;
  v.extra = size - v.announced_size;
  v.fill_bytes =
      static_cast<std::uint32_t>(kBlockBytes - static_cast<std::uint32_t>(*length) % kBlockBytes);
  if (fill_zero) v.fill = *fill_zero ? FillCheck::zero : FillCheck::not_zero;
  return v;
}

}  // namespace corvexan
