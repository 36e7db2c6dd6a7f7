#include <algorithm>

#include "container/container.hpp"
#include "container/fatal.hpp"
#include "container/length_field.hpp"
#include "container/pipeline.hpp"
#include "container/progress.hpp"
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
class DecryptChunks final : public ChunkTransform {
 public:
  DecryptChunks(const IDEAkey& DK, std::int32_t length)
      : DK_(DK), remaining_(std::max<std::int64_t>(length, 0)) {}

  std::size_t transform(std::span<std::uint8_t> chunk, std::size_t filled, bool last) override {
    const std::size_t whole = filled / 8 * 8;
    // A body that is not a whole number of blocks ends in a partial block.
    const std::size_t partial_words = last ? filled % 8 / 2 : 0;
    progress_.advance(whole / 2 + partial_words);
    const std::size_t produced = whole + 2 * partial_words;
    const auto wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(produced)));
    remaining_ -= static_cast<std::int64_t>(wanted);
    if (whole > 0) remember_block(chunk.subspan(whole - 8, 8));
    if (wanted == 0) return 0;

    const std::size_t blocks = std::min(whole, (wanted + 7) / 8 * 8);
    const auto body = chunk.first(blocks);
    cipher_idea_blocks(body, body, DK_, WordOrder::little_endian, WordOrder::big_endian);
    if (wanted > whole) decipher_partial_block(chunk.subspan(whole, 8), filled % 8);
    return wanted;
  }

 private:
  void remember_block(std::span<const std::uint8_t> block) {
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
  Progress progress_;
  std::int64_t remaining_;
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
  if (!run_chunk_pipeline(in, out, chunks)) fatal_write_error();
  end_of_file = 1;
}

}  // namespace corvexan
