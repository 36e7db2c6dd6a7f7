/*
 * Decrypts a container by reading its length field, then sending the rest through the chunked pass
 * with decryption subkeys. The void forms add the run's end_of_file flag and turn failures into
 * FatalExit, while decrypt_pass only returns how it ended.
 */
#include <array>

#include "base/wipe.hpp"
#include "container/container.hpp"
#include "container/fatal.hpp"
#include "container/layout.hpp"
#include "container/pipeline.hpp"
#include "container/stream.hpp"
#include "container/transforms.hpp"

namespace corvexan {

PassEnd decrypt_pass(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                     const PassSettings& settings, DecryptionSummary& summary) {
  Secret<IDEAkey> Z;
  Secret<IDEAkey> DK;
  en_key_idea(key, Z.value);
  // The decryption subkeys are derived from the encryption ones, so the expansion into Z must come
  // first.
  de_key_idea(Z.value, DK.value);
  // A container cut inside its length field reads the missing bytes as 0, so
  // nothing is written whatever the partly read field holds.
  std::array<std::uint8_t, kLengthFieldBytes> field{};
  if (std::fread(field.data(), 1, field.size(), in) != field.size() && std::ferror(in) != 0) {
    return PassEnd::read_failed;
  }
  DecryptChunks chunks(DK.value, decode_length_field(field));
  const PassEnd end = run_chunked_pass(in, out, chunks, settings);
  // Filled in however the chunked pass ended, so it means something only beside PassEnd::done; a
  // failed read of the length field leaves it untouched.
  summary.fill_was_zero = chunks.fill_was_zero();
  return end;
}

void decipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                   DecryptionSummary& summary, PassProgress progress) {
  end_of_file = 0;
  const PassEnd end =
      decrypt_pass(in, out, key, {.progress = progress, .workers = 0, .buffer = {}}, summary);
  end_of_file = 1;
  end_run_for(end);
}

void decipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                   DecryptionSummary& summary) {
  decipher_file(in, out, key, summary, dots_on_stdout());
}

void decipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key) {
  DecryptionSummary ignored;
  decipher_file(in, out, key, ignored);
}

}  // namespace corvexan
