#include <algorithm>

#include "container/container.hpp"
#include "container/length_field.hpp"
#include "container/pipeline.hpp"
#include "container/progress.hpp"
#include "container/reference.hpp"
#include "container/stream.hpp"
#include "idea/blocks.hpp"
#include "idea/wipe.hpp"

namespace corvexan {
namespace {

// Plain bytes enter the cipher as big-endian words; cipher words leave it
// little-endian. The chunk during which the input ends is zero-filled to a
// whole block, and gets a block of 8 zero bytes when it ended on a boundary.
class EncryptChunks final : public ChunkTransform {
 public:
  explicit EncryptChunks(const IDEAkey& Z) : Z_(Z) {}

  void transform(Chunk& chunk) const override {
    std::size_t size = chunk.filled;
    if (chunk.last) {
      size = (chunk.filled / 8 + 1) * 8;
      std::fill(chunk.data.begin() + static_cast<std::ptrdiff_t>(chunk.filled),
                chunk.data.begin() + static_cast<std::ptrdiff_t>(size), std::uint8_t{0});
    }
    const auto blocks = chunk.data.first(size);
    cipher_idea_blocks(blocks, blocks, Z_, WordOrder::big_endian, WordOrder::little_endian);
    chunk.to_write = size;
    chunk.words = size / 2;
  }

  void in_order(Chunk& chunk) override { progress_.advance(chunk.words); }

 private:
  const IDEAkey& Z_;
  Progress progress_;
};

}  // namespace

void cipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                 std::int32_t length) {
  Secret<IDEAkey> Z;
  en_key_idea(key, Z.value);
  end_of_file = 0;
  write_length_field(length, out);
  EncryptChunks chunks(Z.value);
  if (pass_needs_block_loops(run_chunked_pass(in, out, chunks))) {
    reference_cipher_blocks(in, out, Z.value);
  }
  end_of_file = 1;
}

}  // namespace corvexan
