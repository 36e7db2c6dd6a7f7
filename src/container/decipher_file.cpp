#include "base/wipe.hpp"
#include "container/container.hpp"
#include "container/length_field.hpp"
#include "container/pipeline.hpp"
#include "container/stream.hpp"
#include "container/transforms.hpp"

namespace corvexan {

void decipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                   DecryptionSummary& summary) {
  Secret<IDEAkey> Z;
  Secret<IDEAkey> DK;
  en_key_idea(key, Z.value);
  de_key_idea(Z.value, DK.value);
  end_of_file = 0;
  const std::int32_t length = read_length_field(in);
  DecryptChunks chunks(DK.value, length);
  run_chunked_pass(in, out, chunks);
  summary.fill_was_zero = chunks.fill_was_zero();
  end_of_file = 1;
}

void decipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key) {
  DecryptionSummary ignored;
  decipher_file(in, out, key, ignored);
}

}  // namespace corvexan
