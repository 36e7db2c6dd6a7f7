#include "driver/stream.hpp"

#include <array>

#include "driver/fatal.hpp"

namespace corvexan {

int end_of_file = 0;
int noisy = 0;

void fatal_write_error() {
  throw FatalExit{FatalExit::Cause::write_failed};
}

void fatal_read_error() {
  throw FatalExit{FatalExit::Cause::read_failed};
}

void end_run_for(PassEnd end) {
  if (end == PassEnd::write_failed) fatal_write_error();
  if (end == PassEnd::read_failed) fatal_read_error();
}

// A short read is the end of the input unless the stream reports an error.
static void note_short_read(std::FILE* fp) {
  if (std::ferror(fp) != 0) fatal_read_error();
  end_of_file = 1;
}

char read_char_from_file(std::FILE* fp) {
  unsigned char temp = 0;
  if (std::fread(&temp, 1, 1, fp) != 1) note_short_read(fp);
  return static_cast<char>(temp);
}

uint16 read_word16_from_file(std::FILE* fp) {
  std::array<unsigned char, 2> bytes{};
  // Byte-wise so that a lone last byte lands in the low half, as a short
  // two-byte item read leaves it.
  if (std::fread(bytes.data(), 1, 2, fp) != 2) note_short_read(fp);
  return static_cast<uint16>(bytes[0] | (bytes[1] << 8));
}

void write_char_to_file(char data, std::FILE* fp) {
  if (std::fwrite(&data, 1, 1, fp) != 1) fatal_write_error();
}

void write_word16_to_file(uint16 data, std::FILE* fp) {
  const std::array<unsigned char, 2> bytes{static_cast<unsigned char>(data & 0xFF),
                                           static_cast<unsigned char>(data >> 8)};
  if (std::fwrite(bytes.data(), 1, 2, fp) != 2) fatal_write_error();
}

}  // namespace corvexan
