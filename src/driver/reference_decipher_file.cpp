#include "base/wipe.hpp"
#include "container/transforms.hpp"
#include "driver/dots.hpp"
#include "driver/length_field.hpp"
#include "driver/reference.hpp"
#include "driver/stream.hpp"

namespace corvexan {

// Writes one plain byte while the announced length lasts. `remaining` is wide
// so that counting down through fill and trailing words never wraps.
static void write_within_length(unsigned char byte, std::int64_t& remaining, std::FILE* out) {
  if (remaining > 0) write_char_to_file(static_cast<char>(byte), out);
  --remaining;
}

void reference_decipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key) {
  Secret<IDEAkey> Z;
  Secret<IDEAkey> DK;
  en_key_idea(key, Z.value);
  de_key_idea(Z.value, DK.value);
  end_of_file = 0;
  std::int64_t remaining = read_length_field(in);
  // Words the reads of a partial block do not reach keep the previous block's
  // values; before the first block they are 0.
  Secret<Block> input;
  Secret<Block> output;
  Progress progress;
  while (end_of_file == 0) {
    std::size_t x = 0;
    for (; x < 4; ++x) {
      input.value[x] = read_word16_from_file(in);
      if (end_of_file == 1) break;
    }
    cipher_idea(input.value, output.value, DK.value);
    for (std::size_t y = 0; y < x; ++y) {
      print_dots(progress.advance(1));
      write_within_length(static_cast<unsigned char>(output.value[y] >> 8), remaining, out);
      write_within_length(static_cast<unsigned char>(output.value[y] & 0xFF), remaining, out);
    }
  }
}

}  // namespace corvexan
