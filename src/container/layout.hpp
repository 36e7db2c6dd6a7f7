// The container's layout, as every reader and writer of it sees it: the
// 4-byte little-endian signed length field, then floor(length / 8) + 1 whole
// blocks. Pure arithmetic, shared by the passes, the command line's checks
// and the web build.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace corvexan {

inline constexpr std::size_t kLengthFieldBytes = 4;
inline constexpr std::size_t kBlockBytes = 8;

std::array<std::uint8_t, kLengthFieldBytes> encode_length_field(std::int32_t length);

// Each byte is widened before it is shifted, so no sign reaches another.
std::int32_t decode_length_field(std::span<const std::uint8_t, kLengthFieldBytes> field);

// A length that announces something (0 or more) and exactly its blocks.
bool whole_container(std::uint64_t size, std::int64_t length);

// What a file of some size is, read as a container.
enum class ContainerForm : std::uint8_t {
  not_a_container,  // under 4 bytes, a negative length, or no whole block
  cut,              // fewer bytes than its length announces
  whole,            // exactly its blocks
  extra_bytes,      // its blocks, then bytes that d ignores
};

// Whether the fill after the announced length, in the container's last
// block, decrypted to zero: only told when that block is in the file.
enum class FillCheck : std::uint8_t { not_checked, zero, not_zero };

struct ContainerVerdict {
  ContainerForm form = ContainerForm::not_a_container;
  std::uint64_t announced_size = 0;  // 4 + 8 * (L / 8 + 1), for L >= 0
  std::uint64_t missing = 0;         // cut: bytes short of announced_size
  std::uint64_t extra = 0;           // extra_bytes: bytes after it
  FillCheck fill = FillCheck::not_checked;
  // Bytes of fill (1 to 8): under a wrong pass phrase they all decrypt to
  // zero by chance only, with odds of 1 in 2^(8 * fill_bytes).
  std::uint32_t fill_bytes = 0;
};

// The verdict on a file of `size` bytes whose length field holds `length`
// (nothing when the file is shorter than the field); `fill_zero` is what the
// decryption of the container's last block found (nothing when it was not
// decrypted), and counts only when that block is in the file. Pure: the
// command line's dw, the batch check and the web page all read files by it.
ContainerVerdict container_verdict(std::uint64_t size, std::optional<std::int32_t> length,
                                   std::optional<bool> fill_zero);

// Where the container announcing `length` (>= 0) has its last block, the
// one that holds the fill: 4 + 8 * floor(length / 8).
std::uint64_t last_block_offset(std::int32_t length);

}  // namespace corvexan
