#include <sys/stat.h>

#include <array>

#include "container/container.hpp"
#include "container/fatal.hpp"
#include "container/stream.hpp"
#include "idea/wipe.hpp"

namespace corvexan {

std::optional<std::int64_t> file_size(std::FILE* fp) {
  struct stat st {};
  const int fd = fileno(fp);
  if (fd < 0 || fstat(fd, &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

static void write_length_field(std::int32_t length, std::FILE* out) {
  const auto v = static_cast<std::uint32_t>(length);
  const std::array<unsigned char, 4> bytes{
      static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
      static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  // A container without its length field is garbage, so this write is checked too.
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) fatal_write_error();
}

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
      for (; x < 4; ++x) input[x] = 0;
    }
  }
}

void cipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                 std::int32_t length) {
  Secret<IDEAkey> Z;
  Secret<Block> input;
  Secret<Block> output;
  en_key_idea(key, Z.value);
  end_of_file = 0;
  write_length_field(length, out);
  std::uint64_t count = 0;
  while (end_of_file == 0) {
    read_plain_block(in, input.value);
    cipher_idea(input.value, output.value, Z.value);
    for (const uint16 word : output.value) {
      if (noisy) {
        if (count % 256 == 0) std::printf(".");
        ++count;
      }
      write_word16_to_file(word, out);
    }
  }
}

}  // namespace corvexan
