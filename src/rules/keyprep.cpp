#include "rules/keyprep.hpp"

#include <array>

#include "base/wipe.hpp"

namespace corvexan {

bool getuserkeyfromargv(std::span<uint16, 8> key, std::span<uint16, 8> origkey, const char* arg) {
  const std::size_t n = secret_length(arg);
  std::size_t i = 0;
  for (; i < counted_phrase_bytes(n); ++i) {
    const auto c = static_cast<unsigned char>(arg[i]);
    const uint16 previous = i == 0 ? 0 : static_cast<uint16>(key[i - 1] >> 8);
    key[i] = static_cast<uint16>((c << 8) | previous);
  }
  for (; i < 8; ++i) key[i] = 0;

  // Bounded string copy of the key's byte image: up to and including the first
  // NUL, NUL-filled to 8 bytes. Byte 0 is the low byte of key[0], always 0.
  std::array<unsigned char, 8> image{};
  for (std::size_t b = 0; b < image.size(); ++b) {
    image[b] = static_cast<unsigned char>(b % 2 == 0 ? key[b / 2] & 0xFF : key[b / 2] >> 8);
  }
  std::array<unsigned char, 8> copied{};
  for (std::size_t b = 0; b < copied.size() && image[b] != 0; ++b) copied[b] = image[b];
  for (std::size_t w = 0; w < 4; ++w) {
    origkey[w] = static_cast<uint16>(copied[2 * w] | (copied[2 * w + 1] << 8));
  }
  secure_wipe(image);
  secure_wipe(copied);
  return n > kCountedPhraseBytes;
}

bool pre_pass_adjust(std::span<uint16, 8> key, const char* arg) {
  // origkey is words 0..7 of the work area, temptrans words 5..12: they share
  // words 5, 6 and 7, and word 4 is never written.
  std::array<uint16, 13> work{};
  const std::span<uint16, 8> origkey(work.data(), 8);
  const std::span<uint16, 8> temptrans(work.data() + 5, 8);
  const bool long_key = getuserkeyfromargv(key, origkey, arg);
  for (std::size_t i = 0; i < 7; ++i) temptrans[i] = key[i + 1];
  temptrans[7] = key[0];
  for (std::size_t i = 0; i < 8; ++i) key[i] = static_cast<uint16>(temptrans[i] ^ origkey[i]);
  secure_wipe(work);
  return long_key;
}

}  // namespace corvexan
