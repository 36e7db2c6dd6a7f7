#include <algorithm>

#include "container/length_field.hpp"
#include "container/reference.hpp"
#include "container/stream.hpp"
#include "container/transforms.hpp"
#include "idea/wipe.hpp"

namespace corvexan {

// The zero fill after the announced length, watched block by block as the
// chunked pass watches it: all of it in whole blocks, and all 0.
class FillCheck {
 public:
  explicit FillCheck(std::int64_t length)
      : length_(std::max<std::int64_t>(length, 0)), end_(fill_end(length_)) {}

  void whole_block(const Block& plain) {
    for (std::size_t i = 0; i < 8; ++i, ++position_) {
      if (position_ < length_ || position_ >= end_) continue;
      const auto byte = static_cast<std::uint8_t>(i % 2 == 0 ? plain[i / 2] >> 8 : plain[i / 2]);
      ++seen_;
      zero_ = zero_ && byte == 0;
    }
  }
  bool was_zero() const { return zero_ && seen_ == end_ - length_; }

 private:
  const std::int64_t length_;
  const std::int64_t end_;
  std::int64_t position_ = 0;
  std::int64_t seen_ = 0;
  bool zero_ = true;
};

// Writes one plain byte while the announced length lasts. `remaining` is wide
// so that counting down through fill and trailing words never wraps.
static void write_within_length(unsigned char byte, std::int64_t& remaining, std::FILE* out) {
  if (remaining > 0) write_char_to_file(static_cast<char>(byte), out);
  --remaining;
}

bool reference_decipher_blocks(std::FILE* in, std::FILE* out, const IDEAkey& DK,
                               std::int64_t length) {
  // Words the reads of a partial block do not reach keep the previous block's
  // values; before the first block they are 0.
  Secret<Block> input;
  Secret<Block> output;
  std::int64_t remaining = length;
  std::uint64_t count = 0;
  FillCheck fill(length);
  while (end_of_file == 0) {
    std::size_t x = 0;
    for (; x < 4; ++x) {
      input.value[x] = read_word16_from_file(in);
      if (end_of_file == 1) break;
    }
    cipher_idea(input.value, output.value, DK);
    if (x == 4) fill.whole_block(output.value);
    for (std::size_t y = 0; y < x; ++y) {
      if (noisy) {
        if (count % 256 == 0) std::printf(".");
        ++count;
      }
      write_within_length(static_cast<unsigned char>(output.value[y] >> 8), remaining, out);
      write_within_length(static_cast<unsigned char>(output.value[y] & 0xFF), remaining, out);
    }
  }
  return fill.was_zero();
}

void reference_decipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key) {
  Secret<IDEAkey> Z;
  Secret<IDEAkey> DK;
  en_key_idea(key, Z.value);
  de_key_idea(Z.value, DK.value);
  end_of_file = 0;
  const std::int32_t length = read_length_field(in);
  (void)reference_decipher_blocks(in, out, DK.value, length);
}

}  // namespace corvexan
