/*
 * Runs the container's encrypt and decrypt passes on stdio streams, using the one static buffer.
 * Each pass clears end_of_file first and sets it once the pass returns, then hands the outcome to
 * end_run_for. The shorter overloads fill in dots on standard output as the progress.
 */
#include "driver/cipher_file.hpp"

#include <array>

#include "base/wipe.hpp"
#include "driver/dots.hpp"
#include "driver/fatal.hpp"
#include "driver/stream.hpp"

namespace corvexan {
namespace {

// The run's one pass buffer, off the heap and the stack: one pass at a time.
std::array<std::uint8_t, std::size_t{64} << 10> g_pass_buffer;

PassSettings settings_for(PassProgress progress) {
  return {.progress = progress, .workers = 0, .buffer = g_pass_buffer};
}

}  // namespace

void cipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key, std::int32_t length,
                 PassProgress progress) {
  end_of_file = 0;
  const PassEnd end = encrypt_pass(in, out, key, length, settings_for(progress));
  // Set before end_run_for, which throws for a failed pass, so the flag is 1 on that way out too.
  end_of_file = 1;
  end_run_for(end);
}

void cipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                 std::int32_t length) {
  cipher_file(in, out, key, length, dots_on_stdout());
}

void decipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                   DecryptionSummary& summary, PassProgress progress) {
  end_of_file = 0;
  const PassEnd end = decrypt_pass(in, out, key, settings_for(progress), summary);
  end_of_file = 1;
  end_run_for(end);
}

void decipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                   DecryptionSummary& summary) {
  decipher_file(in, out, key, summary, dots_on_stdout());
}

void decipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key) {
  // The summary is dropped here, so a caller that must know whether the fill was zero needs
  // another overload.
  DecryptionSummary ignored;
  decipher_file(in, out, key, ignored);
}

}  // namespace corvexan
