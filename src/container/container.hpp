// The encrypted container: a 4-byte little-endian signed length, then
// floor(length / 8) + 1 IDEA blocks (ECB, zero fill), cipher words stored low
// byte first. Both passes print a progress dot before every 256th word.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "idea/idea.hpp"

namespace corvexan {

// The largest plain file the length field can announce.
inline constexpr std::int64_t kMaxPlainLength = 2147483647;

// Writes the container of everything `in` delivers to `out`; `length` is the
// input's size at the start of the pass, written as the length field.
void cipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                 std::int32_t length);

// What a decryption pass found beyond the bytes it wrote.
struct DecryptionSummary {
  // The zero fill after the announced length (8 - length mod 8 bytes) was
  // there and deciphered to zero, as encryption writes it: false for a wrong
  // pass phrase, but for a chance of 2^-8 (one fill byte) to 2^-64 (eight).
  bool fill_was_zero = false;
};

// Writes the plain bytes the container in `in` announces to `out`.
void decipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                   DecryptionSummary& summary);
void decipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key);

}  // namespace corvexan
