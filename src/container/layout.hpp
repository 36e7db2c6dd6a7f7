// The container's layout, as every reader and writer of it sees it: the
// 4-byte little-endian signed length field, then floor(length / 8) + 1 whole
// blocks. Pure arithmetic, shared by the passes, the command line's checks
// and the web build.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace corvexan {

inline constexpr std::size_t kLengthFieldBytes = 4;
inline constexpr std::size_t kBlockBytes = 8;

std::array<std::uint8_t, kLengthFieldBytes> encode_length_field(std::int32_t length);

// Each byte is widened before it is shifted, so no sign reaches another.
std::int32_t decode_length_field(std::span<const std::uint8_t, kLengthFieldBytes> field);

// A length that announces something (0 or more) and exactly its blocks.
bool whole_container(std::uint64_t size, std::int64_t length);

// What a file's size and length field say of it, without a pass phrase.
enum class LayoutVerdict {
  not_container,  // no whole length field, or a negative length
  cut,            // fewer bytes than the length announces: blocks are missing
  whole,          // exactly the announced length's blocks
  extra           // more bytes after the announced blocks
};

// The verdict for a file of `size` bytes whose first four bytes decode to
// `length` (any value when size < 4).
LayoutVerdict layout_verdict(std::uint64_t size, std::int64_t length);

// The size of the whole container of a plain file of `length` bytes.
std::uint64_t whole_container_size(std::int64_t length);

}  // namespace corvexan
