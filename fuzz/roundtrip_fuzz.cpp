// Encrypt-then-decrypt over arbitrary keys and data. The input's first 16
// bytes are the working key, the rest is the plain file. The container has
// the documented size and length field, matches the byte-at-a-time reference
// pass, and decrypts back to the plain file; under another key it still
// decrypts to the announced number of bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "container/container.hpp"
#include "driver/cipher_file.hpp"
#include "driver/reference.hpp"
#include "driver/stream.hpp"
#include "memory_stream.hpp"
#include "support/layout.hpp"

namespace corvexan::fuzz {
namespace {

using EncryptPass = void (*)(std::FILE*, std::FILE*, std::span<const uint16, 8>, std::int32_t);

std::string encrypt(EncryptPass pass, std::span<const std::uint8_t> plain, const KeyWords& key) {
  InputStream in(plain);
  OutputStream out;
  pass(in.get(), out.get(), key, static_cast<std::int32_t>(plain.size()));
  return out.contents();
}

std::string decrypt(const std::string& container, const KeyWords& key) {
  InputStream in(container);
  OutputStream out;
  decipher_file(in.get(), out.get(), key);
  return out.contents();
}

std::string length_field(std::size_t n) {
  std::string field(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) field[i] = static_cast<char>(n >> (8 * i) & 0xFF);
  return field;
}

}  // namespace
}  // namespace corvexan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexan;
  using namespace corvexan::fuzz;
  noisy = 0;
  const std::size_t key_bytes = size < 16 ? size : 16;
  const KeyWords key = key_from_bytes({data, key_bytes});
  const std::span<const std::uint8_t> plain(data + key_bytes, size - key_bytes);

  const std::string container = encrypt(cipher_file, plain, key);
  check(container.size() == test::container_size(plain.size()),
        "a container is the length field and the padded blocks");
  check(container.compare(0, 4, length_field(plain.size())) == 0,
        "the length field holds the plain length, little-endian");
  check(container == encrypt(reference_cipher_file, plain, key),
        "the encryption pass writes what the reference pass writes");

  const std::string back = decrypt(container, key);
  check(back == std::string(plain.begin(), plain.end()), "decryption undoes encryption");

  KeyWords other = key;
  other[static_cast<std::size_t>(size % 8)] ^= 0x0100;
  check(decrypt(container, other).size() == plain.size(),
        "under another key the announced number of bytes comes out");
  return 0;
}
