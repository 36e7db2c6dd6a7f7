// corvexan's passes: the container's passes with the run's globals, its
// dots on standard output and its fatal ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "container/container.hpp"

namespace corvexan {

// Writes the container of everything `in` delivers to `out`; `length` is the
// input's size at the start of the pass, written as the length field. A
// failed read or write ends the run with its message (see fatal.hpp). Without
// `progress`, the dots go to standard output while `noisy` is set.
void cipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key, std::int32_t length,
                 PassProgress progress);
void cipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                 std::int32_t length);

// Writes the plain bytes the container in `in` announces to `out`.
void decipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                   DecryptionSummary& summary, PassProgress progress);
void decipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                   DecryptionSummary& summary);
void decipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key);

}  // namespace corvexan
