// The chunk transforms driven from memory alone, linked without the file
// passes or the OS layer, in chunks of sizes the file passes never use: the
// container they make matches libgcrypt's IDEA-ECB, it decrypts back, and the
// dots they count are the dots a run prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "container/transforms.hpp"
#include "idea/gcrypt_oracle.hpp"
#include "idea/idea.hpp"
#include "support/layout.hpp"

namespace corvexan {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Transformed {
  Bytes bytes;
  std::uint64_t dots = 0;
};

// Feeds `input` through `transform` in chunks of `chunk_bytes`, as a front
// end without files would.
Transformed run(ChunkTransform& transform, const Bytes& input, std::size_t chunk_bytes) {
  Transformed t;
  Bytes buffer(chunk_bytes);
  for (std::size_t offset = 0;; offset += chunk_bytes) {
    Chunk chunk{.data = buffer, .offset = offset};
    chunk.filled = std::min(chunk_bytes, input.size() - offset);
    chunk.last = chunk.filled < chunk_bytes;
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(offset), chunk.filled, buffer.begin());
    transform.transform(chunk);
    transform.in_order(chunk);
    t.dots += chunk.dots;
    t.bytes.insert(t.bytes.end(), buffer.begin(),
                   buffer.begin() + static_cast<std::ptrdiff_t>(chunk.to_write));
    if (chunk.last) return t;
  }
}

constexpr KeyWords kKey{0x7571, 0x6975, 0x6C69, 0x746C, 0x0000, 0x7571, 0x6975, 0x1D69};

TEST(Transforms, InMemoryChunksRoundTripWithTheDotsOfARun) {
  IDEAkey Z{};
  IDEAkey DK{};
  en_key_idea(kKey, Z);
  de_key_idea(Z, DK);
  std::mt19937 gen(1);
  for (const std::size_t chunk_bytes : {std::size_t{8}, std::size_t{24}, std::size_t{4096}}) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{513},
                                   std::size_t{4096}, std::size_t{10000}}) {
      SCOPED_TRACE(testing::Message() << size << " bytes in chunks of " << chunk_bytes);
      Bytes plain(size);
      for (auto& b : plain) b = static_cast<std::uint8_t>(gen());
      EncryptChunks encrypt(Z);
      const Transformed sealed = run(encrypt, plain, chunk_bytes);
      ASSERT_EQ(sealed.bytes.size(), test::padded_size(size));
      EXPECT_EQ(sealed.dots, test::dots_for_words(test::words_of_plain(size)).size());
#if CORVEXAN_HAVE_GCRYPT
      Bytes padded = plain;
      padded.resize(sealed.bytes.size(), 0);
      oracle::GcryptIdea gcrypt(kKey);
      Bytes expected = gcrypt.encrypt(padded);
      for (std::size_t i = 0; i < expected.size(); i += 2) std::swap(expected[i], expected[i + 1]);
      EXPECT_TRUE(sealed.bytes == expected);
#endif
      DecryptChunks decrypt(DK, static_cast<std::int32_t>(size));
      const Transformed opened = run(decrypt, sealed.bytes, chunk_bytes);
      EXPECT_TRUE(opened.bytes == plain);
      EXPECT_EQ(opened.dots, sealed.dots);
      EXPECT_TRUE(decrypt.fill_was_zero());
    }
  }
}

// The fill after the announced length deciphers to zero under the key that
// made it, for every length mod 8, and not under another key, nor when the
// block that holds it is cut off or a fill byte was changed.
TEST(Transforms, FillDecryptsToZeroOnlyUnderItsKey) {
  IDEAkey Z{};
  IDEAkey DK{};
  IDEAkey wrong_DK{};
  en_key_idea(kKey, Z);
  de_key_idea(Z, DK);
  KeyWords other = kKey;
  other[7] ^= 1;
  IDEAkey other_Z{};
  en_key_idea(other, other_Z);
  de_key_idea(other_Z, wrong_DK);
  for (const std::size_t chunk_bytes : {std::size_t{8}, std::size_t{16}, std::size_t{4096}}) {
    for (std::size_t size = 0; size < 24; ++size) {
      SCOPED_TRACE(testing::Message() << size << " bytes in chunks of " << chunk_bytes);
      const Bytes plain(size, 0x5A);
      EncryptChunks encrypt(Z);
      const Bytes sealed = run(encrypt, plain, chunk_bytes).bytes;
      const auto length = static_cast<std::int32_t>(size);
      DecryptChunks wrong(wrong_DK, length);
      (void)run(wrong, sealed, chunk_bytes);
      EXPECT_FALSE(wrong.fill_was_zero());
      DecryptChunks cut(DK, length);
      (void)run(cut, Bytes(sealed.begin(), sealed.end() - 8), chunk_bytes);
      EXPECT_FALSE(cut.fill_was_zero()) << "the fill's block is missing";
      // Changing the last cipher byte garbles the whole last block.
      Bytes changed = sealed;
      changed.back() ^= 1;
      DecryptChunks damaged(DK, length);
      (void)run(damaged, changed, chunk_bytes);
      EXPECT_FALSE(damaged.fill_was_zero());
    }
  }
}

// The same check on the last block alone, as a reader with only that block
// makes it: for every length mod 8, it gives what a whole pass gives.
TEST(Transforms, LastBlockAloneGivesThePassVerdictOnTheFill) {
  IDEAkey Z{};
  en_key_idea(kKey, Z);
  KeyWords other = kKey;
  other[0] ^= 0x100;
  IDEAkey other_Z{};
  en_key_idea(other, other_Z);
  struct Case {
    const char* name;
    const IDEAkey& Z;     // the schedule the phrase tried makes
    std::size_t flipped;  // bytes from the end of the container to change, 0 for none
    bool zero;
  };
  const Case cases[] = {{"right phrase", Z, 0, true},
                        {"wrong phrase", other_Z, 0, false},
                        {"last cipher byte changed", Z, 1, false},
                        {"first byte of the last block changed", Z, 8, false}};
  for (std::size_t size = 0; size < 24; ++size) {
    const Bytes plain(size, 0xA5);
    EncryptChunks encrypt(Z);
    const Bytes sealed = run(encrypt, plain, 4096).bytes;
    const auto length = static_cast<std::int32_t>(size);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << size << " bytes, " << c.name);
      IDEAkey DK{};
      de_key_idea(c.Z, DK);
      Bytes stored = sealed;
      if (c.flipped != 0) stored[stored.size() - c.flipped] ^= 0x01;
      DecryptChunks pass(DK, length);
      (void)run(pass, stored, 4096);
      const std::span<const std::uint8_t, 8> last(stored.data() + stored.size() - 8, 8);
      EXPECT_EQ(last_block_fill_is_zero(DK, length, last), c.zero);
      EXPECT_EQ(pass.fill_was_zero(), c.zero);
    }
  }
}

}  // namespace
}  // namespace corvexan
