// Turns the pass phrase into the 128-bit working key both passes use. Prints
// nothing, so the web build shares it.
#pragma once

#include <cstddef>
#include <span>

#include "idea/idea.hpp"

namespace corvexan {

// The pass-phrase bytes the key is made from; any after them are ignored.
inline constexpr std::size_t kCountedPhraseBytes = 8;

// Of a phrase of n bytes, the first this many make the key.
constexpr std::size_t counted_phrase_bytes(std::size_t n) {
  return n < kCountedPhraseBytes ? n : kCountedPhraseBytes;
}

// Packs up to 8 pass-phrase bytes into key words (each character in the high
// byte, the previous one in the low byte) and copies the first bytes of the
// key's little-endian byte image into origkey with bounded-copy semantics.
// True when the pass phrase exceeds 8 bytes, so the caller shows the long-key
// notice (the command line prints it; the web page says it before the run).
bool getuserkeyfromargv(std::span<uint16, 8> key, std::span<uint16, 8> origkey, const char* arg);

// Fills key with the working key: the packed words rotated by one towards the
// front, XORed with the saved copy, which shares three words with the rotation.
// True when the long-key notice applies.
bool pre_pass_adjust(std::span<uint16, 8> key, const char* arg);

}  // namespace corvexan
