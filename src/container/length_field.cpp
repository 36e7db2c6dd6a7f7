/*
 * Stores and loads the container's signed length as four bytes, low byte first, whatever the
 * host's byte order; a failed write or read ends the run.
 */
#include "container/length_field.hpp"

#include <array>

#include "container/container.hpp"
#include "container/fatal.hpp"

namespace corvexan {

void write_length_field(std::int32_t length, std::FILE* out) {
  const auto v = static_cast<std::uint32_t>(length);
  // 300 goes out as 2C 01 00 00, and -1 as four FF bytes.
  const std::array<unsigned char, 4> bytes{
      static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
      static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) fatal_write_error();
}

std::int32_t read_length_field(std::FILE* in) {
  std::array<unsigned char, 4> bytes{};
  // A container cut inside its length field reads the missing bytes as 0.
  if (std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size() && std::ferror(in) != 0) {
    fatal_read_error();
  }
  // The top byte carries the sign: four FF bytes read back as -1.
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
      static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace corvexan
