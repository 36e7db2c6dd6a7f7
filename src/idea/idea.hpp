// IDEA block cipher: arithmetic modulo 65537, subkey schedules, block transform.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace corvexan {

using uint16 = std::uint16_t;

// 52 subkeys: 6 per round for 8 rounds, then 4 for the output transform.
using IDEAkey = std::array<uint16, 52>;

// The 128-bit key as 8 words, word 0 the most significant.
using KeyWords = std::array<uint16, 8>;

// A 64-bit block as 4 words x1..x4.
using Block = std::array<uint16, 4>;

// Product modulo 65537, where 0 stands for 65536.
uint16 mul(uint16 a, uint16 b);

// Multiplicative inverse modulo 65537 in the same representation; 0 and 1 map to themselves.
uint16 inv(uint16 x);

void en_key_idea(std::span<const uint16, 8> userkey, IDEAkey& Z);

// Builds the decryption schedule from an encryption schedule; Z is only read.
void de_key_idea(const IDEAkey& Z, IDEAkey& DK);

// Transforms one block; in and out may be the same array.
void cipher_idea(std::span<const uint16, 4> in, std::span<uint16, 4> out, const IDEAkey& Z);

}  // namespace corvexan
