/*
 * Enciphers a stream in blocks of four big-endian words behind a length field, with progress
 * advanced once per word written. The shared end_of_file flag drives both loops, so it is cleared
 * before the first read.
 */
#include "base/wipe.hpp"
#include "container/transforms.hpp"
#include "driver/dots.hpp"
#include "driver/length_field.hpp"
#include "driver/reference.hpp"
#include "driver/stream.hpp"

namespace corvexan {

// Fills a plain block from the input; the block during which the input ends
// is completed with zero words.
static void read_plain_block(std::FILE* in, Block& input) {
  std::size_t x = 0;
  while (x < 4) {
    input[x] = static_cast<uint16>(static_cast<unsigned char>(read_char_from_file(in)) << 8);
    if (end_of_file == 0) {
      input[x] |= static_cast<unsigned char>(read_char_from_file(in));
      ++x;
    }
    if (end_of_file == 1) {
      // An end met at a high byte zeroes that word too; one met at the low byte of word 1 has
      // already moved x to 2, so only words 2 and 3 are cleared.
      for (; x < 4; ++x) input[x] = 0;
    }
  }
}

void reference_cipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                           std::int32_t length) {
  Secret<IDEAkey> Z;
  en_key_idea(key, Z.value);
  end_of_file = 0;
  write_length_field(length, out);
  Secret<Block> input;
  Secret<Block> output;
  Progress progress;
  while (end_of_file == 0) {
    read_plain_block(in, input.value);
    cipher_idea(input.value, output.value, Z.value);
    for (const uint16 word : output.value) {
      print_dots(progress.advance(1));
      write_word16_to_file(word, out);
    }
  }
}

}  // namespace corvexan
