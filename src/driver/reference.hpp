// The passes exactly as the container routines define them: one byte or word
// at a time through the stream routines. They are the oracle the fast passes
// are held to, byte for byte and dot for dot, by the tests and the fuzzers;
// only those link them (corvexan_reference).
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "idea/idea.hpp"

namespace corvexan {

void reference_cipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                           std::int32_t length);

void reference_decipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key);

}  // namespace corvexan
