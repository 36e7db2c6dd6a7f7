#include "container/transforms.hpp"

#include <algorithm>

#include "container/layout.hpp"
#include "idea/blocks.hpp"

namespace corvexan {
namespace {

uint16 load_le(const std::uint8_t* p) {
  return static_cast<uint16>(p[0] | p[1] << 8);
}

// Beyond any length field, and small enough to take part in signed sums.
constexpr std::uint64_t kMaxOffset = std::uint64_t{1} << 40;

}  // namespace

std::uint64_t Progress::advance(std::uint64_t words) {
  const std::uint64_t before = dots();
  count_ += words;
  return dots() - before;
}

void EncryptChunks::transform(Chunk& chunk) const {
  std::size_t size = chunk.filled;
  if (chunk.last) {
    size = (chunk.filled / 8 + 1) * 8;
    std::fill(chunk.data.begin() + static_cast<std::ptrdiff_t>(chunk.filled),
              chunk.data.begin() + static_cast<std::ptrdiff_t>(size), std::uint8_t{0});
  }
  const auto blocks = chunk.data.first(size);
  cipher_idea_blocks(blocks, blocks, Z_, WordOrder::big_endian, WordOrder::little_endian);
  chunk.to_write = size;
  chunk.words = words_counted(true, chunk.filled, chunk.last);
}

DecryptChunks::DecryptChunks(const IDEAkey& DK, std::int32_t length)
    : DK_(DK), length_(std::max<std::int64_t>(length, 0)) {}

void DecryptChunks::transform(Chunk& chunk) const {
  const std::size_t whole = chunk.filled / 8 * 8;
  // A body that is not a whole number of blocks ends in a partial block.
  chunk.words = words_counted(false, chunk.filled, chunk.last);
  const std::size_t produced = 2 * static_cast<std::size_t>(chunk.words);
  const std::int64_t left = std::max<std::int64_t>(
      length_ - static_cast<std::int64_t>(std::min<std::uint64_t>(chunk.offset, kMaxOffset)), 0);
  chunk.to_write =
      static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(produced)));
  // The partial block, deciphered in order, needs the last whole block read.
  if (whole > 0)
    std::copy_n(chunk.data.begin() + static_cast<std::ptrdiff_t>(whole - 8), 8, chunk.kept.begin());
  std::size_t blocks = std::min(whole, (chunk.to_write + 7) / 8 * 8);
  // The block that ends the fill is deciphered too, for the check of the fill.
  const auto end = static_cast<std::uint64_t>(fill_end(length_));
  if (chunk.offset < end && end <= chunk.offset + whole) {
    blocks = static_cast<std::size_t>(end - chunk.offset);
  }
  const auto body = chunk.data.first(blocks);
  cipher_idea_blocks(body, body, DK_, WordOrder::little_endian, WordOrder::big_endian);
  check_fill(chunk);
}

// The fill lies in one block, and every chunk before the last is whole
// blocks, so one chunk holds all of it or (in a cut container) none.
void DecryptChunks::check_fill(Chunk& chunk) const {
  chunk.fill_seen = 0;
  chunk.fill_zero = true;
  const auto end = static_cast<std::uint64_t>(fill_end(length_));
  const std::size_t whole = chunk.filled / 8 * 8;
  if (chunk.offset >= end || end > chunk.offset + whole) return;
  const auto from = static_cast<std::size_t>(static_cast<std::uint64_t>(length_) - chunk.offset);
  const auto to = static_cast<std::size_t>(end - chunk.offset);
  chunk.fill_seen = to - from;
  chunk.fill_zero = std::all_of(chunk.data.begin() + static_cast<std::ptrdiff_t>(from),
                                chunk.data.begin() + static_cast<std::ptrdiff_t>(to),
                                [](std::uint8_t b) { return b == 0; });
}

bool DecryptChunks::fill_was_zero() const {
  return fill_zero_ && static_cast<std::int64_t>(fill_seen_) == fill_end(length_) - length_;
}

bool last_block_fill_is_zero(const IDEAkey& DK, std::int32_t length,
                             std::span<const std::uint8_t, 8> stored) {
  // Deciphered in place, the block holds plain bytes.
  Secret<std::array<std::uint8_t, 8>> block;
  std::copy(stored.begin(), stored.end(), block.value.begin());
  // A pass takes a negative length for 0.
  const std::int32_t announced = std::max<std::int32_t>(length, 0);
  DecryptChunks chunks(DK, announced);
  Chunk chunk{.data = block.value,
              .filled = block.value.size(),
              .offset = static_cast<std::uint64_t>(fill_end(announced)) - kBlockBytes};
  chunks.transform(chunk);
  chunks.in_order(chunk);
  return chunks.fill_was_zero();
}

void DecryptChunks::in_order(Chunk& chunk) {
  chunk.dots = progress_.advance(chunk.words);
  fill_seen_ += chunk.fill_seen;
  fill_zero_ = fill_zero_ && chunk.fill_zero;
  const std::size_t whole = chunk.filled / 8 * 8;
  if (whole > 0) remember_block(chunk.kept);
  if (chunk.to_write > whole) {
    decipher_partial_block(chunk.data.subspan(whole, 8), chunk.filled % 8);
  }
}

void DecryptChunks::remember_block(std::span<const std::uint8_t, 8> block) {
  for (std::size_t i = 0; i < 4; ++i) previous_.value[i] = load_le(&block[2 * i]);
}

// The whole words read are deciphered together with the word where the read
// came up short (0, or the lone byte in its low half) and, after it, the
// words of the block before (0 before the first block).
void DecryptChunks::decipher_partial_block(std::span<std::uint8_t> tail, std::size_t tail_bytes) {
  Secret<Block> input;
  Secret<Block> output;
  input.value = previous_.value;
  const std::size_t words = tail_bytes / 2;
  for (std::size_t i = 0; i < words; ++i) input.value[i] = load_le(&tail[2 * i]);
  input.value[words] = tail_bytes % 2 == 1 ? tail[2 * words] : uint16{0};
  cipher_idea(input.value, output.value, DK_);
  for (std::size_t i = 0; i < words; ++i) {
    tail[2 * i] = static_cast<std::uint8_t>(output.value[i] >> 8);
    tail[2 * i + 1] = static_cast<std::uint8_t>(output.value[i]);
  }
}

}  // namespace corvexan
