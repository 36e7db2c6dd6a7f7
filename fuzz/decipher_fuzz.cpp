// The decryption pass over arbitrary container bytes. Whatever the bytes,
// the pass writes exactly min(max(length, 0), 2 * whole words read) plain
// bytes, where the whole words are those of the body after the 4-byte length
// field, and it writes the same bytes as the byte-at-a-time reference pass.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "container/container.hpp"
#include "driver/cipher_file.hpp"
#include "driver/reference.hpp"
#include "driver/stream.hpp"
#include "memory_stream.hpp"
#include "rules/keyprep.hpp"
#include "support/layout.hpp"

namespace corvexan::fuzz {
namespace {

// The seed containers are made by the binary with this pass phrase, so the
// fuzzer starts from containers that decrypt to real data.
const KeyWords& seed_key() {
  static const KeyWords key = [] {
    KeyWords k{};
    pre_pass_adjust(k, "fuzz");
    return k;
  }();
  return key;
}

std::int64_t announced_length(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t v =
      static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
      static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  return static_cast<std::int32_t>(v);
}

using Pass = void (*)(std::FILE*, std::FILE*, std::span<const uint16, 8>);

std::string decrypt(Pass pass, std::span<const std::uint8_t> container) {
  InputStream in(container);
  OutputStream out;
  pass(in.get(), out.get(), seed_key());
  return out.contents();
}

}  // namespace
}  // namespace corvexan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexan;
  using namespace corvexan::fuzz;
  noisy = 0;
  const std::span<const std::uint8_t> container(data, size);

  const std::string plain = decrypt(decipher_file, container);
  const auto whole_words = static_cast<std::int64_t>(test::words_of_container(size));
  const std::int64_t expected =
      std::min(std::max<std::int64_t>(announced_length(data, size), 0), 2 * whole_words);
  check(static_cast<std::int64_t>(plain.size()) == expected,
        "decrypted length is min(max(length, 0), 2 * whole words read)");
  check(plain == decrypt(reference_decipher_file, container),
        "the decryption pass writes what the reference pass writes");
  return 0;
}
