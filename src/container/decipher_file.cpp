#include <algorithm>

#include "container/container.hpp"
#include "container/length_field.hpp"
#include "container/pipeline.hpp"
#include "container/progress.hpp"
#include "container/reference.hpp"
#include "container/stream.hpp"
#include "idea/blocks.hpp"
#include "idea/wipe.hpp"

namespace corvexan {
namespace {

uint16 load_le(const std::uint8_t* p) {
  return static_cast<uint16>(p[0] | p[1] << 8);
}

// Cipher words are stored little-endian and plain words leave big-endian.
// Exactly the announced number of plain bytes is written: the length counts
// down over every byte position of every whole word read, fill included.
// Every chunk before the last is whole, so the length left at a chunk follows
// from its offset alone.
class DecryptChunks final : public ChunkTransform {
 public:
  DecryptChunks(const IDEAkey& DK, std::int32_t length)
      : DK_(DK), length_(std::max<std::int64_t>(length, 0)) {}

  void transform(Chunk& chunk) const override {
    const std::size_t whole = chunk.filled / 8 * 8;
    // A body that is not a whole number of blocks ends in a partial block.
    const std::size_t partial_words = chunk.last ? chunk.filled % 8 / 2 : 0;
    chunk.words = whole / 2 + partial_words;
    const std::size_t produced = whole + 2 * partial_words;
    const std::int64_t left = std::max<std::int64_t>(
        length_ - static_cast<std::int64_t>(std::min<std::uint64_t>(chunk.offset, kMaxOffset)), 0);
    chunk.to_write =
        static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(produced)));
    // The partial block, deciphered in order, needs the last whole block read.
    if (whole > 0)
      std::copy_n(chunk.data.begin() + static_cast<std::ptrdiff_t>(whole - 8), 8,
                  chunk.kept.begin());
    const std::size_t blocks = std::min(whole, (chunk.to_write + 7) / 8 * 8);
    const auto body = chunk.data.first(blocks);
    cipher_idea_blocks(body, body, DK_, WordOrder::little_endian, WordOrder::big_endian);
  }

  void in_order(Chunk& chunk) override {
    progress_.advance(chunk.words);
    const std::size_t whole = chunk.filled / 8 * 8;
    if (whole > 0) remember_block(chunk.kept);
    if (chunk.to_write > whole) {
      decipher_partial_block(chunk.data.subspan(whole, 8), chunk.filled % 8);
    }
  }

 private:
  // Beyond any length field, and small enough to take part in signed sums.
  static constexpr std::uint64_t kMaxOffset = std::uint64_t{1} << 40;

  void remember_block(std::span<const std::uint8_t, 8> block) {
    for (std::size_t i = 0; i < 4; ++i) previous_.value[i] = load_le(&block[2 * i]);
  }

  // The whole words read are deciphered together with the word where the read
  // came up short (0, or the lone byte in its low half) and, after it, the
  // words of the block before (0 before the first block).
  void decipher_partial_block(std::span<std::uint8_t> tail, std::size_t tail_bytes) {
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

  const IDEAkey& DK_;
  const std::int64_t length_;
  Progress progress_;
  Secret<Block> previous_;
};

}  // namespace

void decipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key) {
  Secret<IDEAkey> Z;
  Secret<IDEAkey> DK;
  en_key_idea(key, Z.value);
  de_key_idea(Z.value, DK.value);
  end_of_file = 0;
  const std::int32_t length = read_length_field(in);
  DecryptChunks chunks(DK.value, length);
  if (pass_needs_block_loops(run_chunked_pass(in, out, chunks))) {
    reference_decipher_blocks(in, out, DK.value, length);
  }
  end_of_file = 1;
}

}  // namespace corvexan
