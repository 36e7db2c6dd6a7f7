/*
 * Writes the length field, then the input's encrypted blocks after it; end_of_file is cleared
 * before anything is written and set once the pass returns.
 */
#include "base/wipe.hpp"
#include "container/container.hpp"
#include "container/length_field.hpp"
#include "container/pipeline.hpp"
#include "container/stream.hpp"
#include "container/transforms.hpp"

namespace corvexan {

void cipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                 std::int32_t length) {
  Secret<IDEAkey> Z;
  en_key_idea(key, Z.value);
  end_of_file = 0;
  write_length_field(length, out);
  EncryptChunks chunks(Z.value);
  run_chunked_pass(in, out, chunks);
  end_of_file = 1;
}

}  // namespace corvexan
