#include "base/wipe.hpp"
#include "container/container.hpp"
#include "container/layout.hpp"
#include "container/pipeline.hpp"
#include "container/transforms.hpp"

namespace corvexan {

PassEnd encrypt_pass(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                     std::int32_t length, const PassSettings& settings, PassProbe* probe) {
  Secret<IDEAkey> Z;
  en_key_idea(key, Z.value);
  // A container without its length field is garbage, so its write counts.
  const auto field = encode_length_field(length);
  if (std::fwrite(field.data(), 1, field.size(), out) != field.size()) {
    return PassEnd::write_failed;
  }
  EncryptChunks chunks(Z.value);
  return run_chunked_pass(in, out, chunks, settings, probe);
}

}  // namespace corvexan
