#include <array>

#include "base/wipe.hpp"
#include "container/container.hpp"
#include "container/layout.hpp"
#include "container/pipeline.hpp"
#include "container/transforms.hpp"

namespace corvexan {

PassEnd decrypt_pass(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                     const PassSettings& settings, DecryptionSummary& summary, PassProbe* probe) {
  Secret<IDEAkey> Z;
  Secret<IDEAkey> DK;
  en_key_idea(key, Z.value);
  de_key_idea(Z.value, DK.value);
  // A container cut inside its length field reads the missing bytes as 0, so
  // nothing is written whatever the partly read field holds.
  std::array<std::uint8_t, kLengthFieldBytes> field{};
  if (std::fread(field.data(), 1, field.size(), in) != field.size() && std::ferror(in) != 0) {
    return PassEnd::read_failed;
  }
  DecryptChunks chunks(DK.value, decode_length_field(field));
  const PassEnd end = run_chunked_pass(in, out, chunks, settings, probe);
  summary.fill_was_zero = chunks.fill_was_zero();
  return end;
}

}  // namespace corvexan
