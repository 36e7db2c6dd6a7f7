// The passes exactly as the container routines define them: one byte or word
// at a time through the stream routines. The fast passes must match them byte
// for byte, dots included; tests and fuzzers compare the two. The fast passes
// also fall back on their block loops when no buffers or threads can be had.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "idea/idea.hpp"

namespace corvexan {

void reference_cipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                           std::int32_t length);

void reference_decipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key);

// The encryption pass after its length field: every block to the end of `in`.
void reference_cipher_blocks(std::FILE* in, std::FILE* out, const IDEAkey& Z);

// The decryption pass after its length field, `length` the field's value.
// True when the fill after the announced length was there in whole blocks and
// deciphered to zero.
bool reference_decipher_blocks(std::FILE* in, std::FILE* out, const IDEAkey& DK,
                               std::int64_t length);

}  // namespace corvexan
