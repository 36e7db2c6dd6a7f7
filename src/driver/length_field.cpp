#include "driver/length_field.hpp"

#include <array>

#include "container/container.hpp"
#include "container/layout.hpp"
#include "driver/fatal.hpp"

namespace corvexan {

void write_length_field(std::int32_t length, std::FILE* out) {
  const auto bytes = encode_length_field(length);
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) fatal_write_error();
}

std::int32_t read_length_field(std::FILE* in) {
  std::array<std::uint8_t, kLengthFieldBytes> bytes{};
  // A container cut inside its length field reads the missing bytes as 0.
  if (std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size() && std::ferror(in) != 0) {
    fatal_read_error();
  }
  return decode_length_field(bytes);
}

}  // namespace corvexan
