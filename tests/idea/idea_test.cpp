// The IDEA core: arithmetic modulo 65537, the subkey schedules, the block
// transform against published vectors and against libgcrypt, and the
// many-blocks interface against the one-block transform.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "idea/block_by_block.hpp"
#include "idea/blocks.hpp"
#include "idea/gcrypt_oracle.hpp"
#include "idea/idea.hpp"

namespace corvexan {
namespace {

// Tests the cipher in layers: mul and inv against plain arithmetic, then the key schedules and
// cipher_idea against fixed answers, round trips and libgcrypt, and last cipher_idea_blocks
// against block_by_block. A test expands a key into Z with en_key_idea and, where it also
// deciphers, derives DK from Z with de_key_idea. Both schedules go to the same cipher_idea. Random
// data comes from generators that each test seeds with a constant, so a failing case returns on
// the next run. The tests share only constant tables and can run alone or in any order.
KeyWords random_key(std::mt19937& gen) {
  KeyWords k{};
  for (auto& w : k) w = static_cast<uint16>(gen());
  return k;
}

// Keeps the low 16 bits of each draw. The generator is taken by reference, so calls continue one
// sequence; a copy would give the same block again and again.
Block random_block(std::mt19937& gen) {
  Block b{};
  for (auto& w : b) w = static_cast<uint16>(gen());
  return b;
}

// The product modulo 65537 worked out directly, 0 standing for 65536.
uint16 slow_mul(uint16 a, uint16 b) {
  const std::uint64_t x = a == 0 ? 65536 : a;
  const std::uint64_t y = b == 0 ? 65536 : b;
  // 65536 * 65536 is 2^32, one more than 32 bits can hold, hence the 64-bit operands. The
  // remainder is never 0, because 65537 is prime and divides neither factor. Example: a = 0, b = 2
  // gives 131072 % 65537 = 65535.
  const std::uint64_t p = x * y % 65537;
  return static_cast<uint16>(p == 65536 ? 0 : p);
}

TEST(IdeaArithmetic, MulEdgeValues) {
  EXPECT_EQ(mul(0, 0), 1);  // 65536 * 65536 = (-1) * (-1)
  EXPECT_EQ(mul(0, 1), 0);
  EXPECT_EQ(mul(1, 0), 0);
  EXPECT_EQ(mul(0xFFFF, 0xFFFF), 4);  // (-2) * (-2)
  EXPECT_EQ(mul(0, 2), 0xFFFF);       // -2
  EXPECT_EQ(mul(2, 0), 0xFFFF);
  EXPECT_EQ(mul(1, 0x1234), 0x1234);
  EXPECT_EQ(mul(0x8000, 2), 0);       // 65536
  EXPECT_EQ(mul(0xFFFF, 2), 0xFFFD);  // 131070 - 65537
}

TEST(IdeaArithmetic, MulMatchesDirectProduct) {
  std::mt19937 gen(11);
  // Values around 0, the byte boundary, the sign bit and the top of the range. Random words hit 0,
  // which stands for 65536, only about once in 65536 draws, so these are paired with each other
  // explicitly.
  const std::vector<uint16> edges{0,      1,      2,      3,      0x00FF, 0x0100,
                                  0x7FFF, 0x8000, 0x8001, 0xFFFE, 0xFFFF};
  for (uint16 a : edges) {
    for (uint16 b : edges) ASSERT_EQ(mul(a, b), slow_mul(a, b)) << a << " * " << b;
  }
  for (int i = 0; i < 1'000'000; ++i) {
    const auto a = static_cast<uint16>(gen());
    const auto b = static_cast<uint16>(gen());
    // ASSERT stops at the first mismatch; EXPECT could print up to a million of them.
    ASSERT_EQ(mul(a, b), slow_mul(a, b)) << a << " * " << b;
  }
}

TEST(IdeaArithmetic, InverseOfEveryWord) {
  // 0 stands for 65536, which is -1 modulo 65537 and therefore its own inverse.
  EXPECT_EQ(inv(0), 0);
  EXPECT_EQ(inv(1), 1);
  EXPECT_EQ(inv(0xFFFF), 0x8000);  // (-2) * 32768 = -65536 = 1
  // The counter is wider than a word: a 16-bit one would wrap from 0xFFFF to 0 and the loop would
  // never end.
  for (std::uint32_t x = 0; x <= 0xFFFF; ++x) {
    const auto w = static_cast<uint16>(x);
    ASSERT_EQ(mul(w, inv(w)), 1) << "x = " << x;
  }
}

// One known answer, used in both directions: plain enciphers to cipher under key, and cipher
// deciphers to plain.
struct Vector {
  KeyWords key;
  Block plain;
  Block cipher;
};

constexpr KeyWords kKey1to8{1, 2, 3, 4, 5, 6, 7, 8};

// Published IDEA test vectors, words big-endian.
const std::vector<Vector> kVectors{
    {kKey1to8, {0x0000, 0x0001, 0x0002, 0x0003}, {0x11FB, 0xED2B, 0x0198, 0x6DE5}},
    {kKey1to8, {0x0102, 0x0304, 0x0506, 0x0708}, {0x540E, 0x5FEA, 0x18C2, 0xF8B1}},
    {kKey1to8, {0x0019, 0x324B, 0x647D, 0x96AF}, {0x9F0A, 0x0AB6, 0xE10C, 0xED78}},
    {kKey1to8, {0xF520, 0x2D5B, 0x9C67, 0x1B08}, {0xCF18, 0xFD73, 0x55E2, 0xC5C5}},
    {kKey1to8, {0xFAE6, 0xD2BE, 0xAA96, 0x826E}, {0x85DF, 0x5200, 0x5608, 0x193D}},
    {{0x0005, 0x000A, 0x000F, 0x0014, 0x0019, 0x001E, 0x0023, 0x0028},
     {0x0102, 0x0304, 0x0506, 0x0708},
     {0x3EC0, 0x4780, 0xBEFF, 0x6E20}},
    {{0x3A98, 0x4E20, 0x0019, 0x5DB3, 0x2EE5, 0x01C8, 0xC47C, 0xEA60},
     {0x0102, 0x0304, 0x0506, 0x0708},
     {0x97BC, 0xD820, 0x0780, 0xDA86}},
    {{0x0064, 0x00C8, 0x012C, 0x0190, 0x01F4, 0x0258, 0x02BC, 0x0320},
     {0x0532, 0x0A64, 0x14C8, 0x19FA},
     {0x65BE, 0x87E7, 0xA253, 0x8AED}},
    {{0x9D40, 0x75C1, 0x03BC, 0x322A, 0xFB03, 0xE7BE, 0x6AB3, 0x0006},
     {0x0808, 0x0808, 0x0808, 0x0808},
     {0xF5DB, 0x1AC4, 0x5E5E, 0xF9F9}},
};

TEST(IdeaCipher, PublishedVectorsBothWays) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << v.plain[0] << v.plain[1] << " under " << v.key[0] << v.key[7]);
    IDEAkey Z{};
    IDEAkey DK{};
    en_key_idea(v.key, Z);
    // The decryption schedule is derived from the expanded Z, not from the key, so en_key_idea has
    // to run first.
    de_key_idea(Z, DK);
    Block out{};
    cipher_idea(v.plain, out, Z);
    EXPECT_EQ(out, v.cipher);
    // The direction lies in the schedule alone: the same transform deciphers when it is given DK.
    cipher_idea(v.cipher, out, DK);
    EXPECT_EQ(out, v.plain);
  }
}

TEST(IdeaCipher, PublishedVectorsAgreeWithGcrypt) {
#if CORVEXAN_HAVE_GCRYPT
  // Checks the table rather than cipher_idea: a mistyped vector would disagree with libgcrypt
  // here.
  for (const Vector& v : kVectors) {
    oracle::GcryptIdea gcrypt(v.key);
    EXPECT_EQ(gcrypt.encrypt_block(v.plain), v.cipher);
  }
#else
  GTEST_SKIP() << oracle::kNoGcrypt;
#endif
}

TEST(IdeaSchedule, EncryptionSubkeysOfKey1To8) {
  // Each group of 8 is the previous 128 bits rotated left by 25; the last
  // group is the key rotated by 150 = 128 + 22 bits.
  const std::vector<uint16> expected{
      0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008,  //
      0x0400, 0x0600, 0x0800, 0x0A00, 0x0C00, 0x0E00, 0x1000, 0x0200,  //
      0x0010, 0x0014, 0x0018, 0x001C, 0x0020, 0x0004, 0x0008, 0x000C};
  IDEAkey Z{};
  en_key_idea(kKey1to8, Z);
  // Word 8 starts at bit 25 of the key: the low 7 bits of 0x0002 followed by the high 9 bits of
  // 0x0003, which is 2 << 9 = 0x0400.
  EXPECT_EQ(std::vector<uint16>(Z.begin(), Z.begin() + 24), expected);
  // Words 48 to 51 end the schedule. Word 48 starts at key bit 22: the low 10 bits of 0x0002, then
  // the high 6 bits of 0x0003, so 2 << 6 = 0x0080.
  EXPECT_EQ(std::vector<uint16>(Z.begin() + 48, Z.end()),
            (std::vector<uint16>{0x0080, 0x00C0, 0x0100, 0x0140}));
}

// Deciphers `blocks` random blocks under `key` and back; de_key_idea must
// leave the encryption schedule as it was.
void expect_decryption_undoes_encryption(const KeyWords& key, int blocks, std::mt19937& gen) {
  IDEAkey Z{};
  IDEAkey DK{};
  en_key_idea(key, Z);
  // Copied before de_key_idea runs, so that a write to its input shows up in the comparison.
  const IDEAkey Z_before = Z;
  de_key_idea(Z, DK);
  ASSERT_EQ(Z, Z_before) << "de_key_idea must only read its input";
  for (int b = 0; b < blocks; ++b) {
    const Block plain = random_block(gen);
    Block c{};
    Block back{};
    cipher_idea(plain, c, Z);
    cipher_idea(c, back, DK);
    ASSERT_EQ(back, plain);
  }
}

TEST(IdeaSchedule, DecryptionUndoesEncryptionForRandomKeys) {
  std::mt19937 gen(21);
  for (int k = 0; k < 200; ++k) {
    // A failed ASSERT in the helper returns from the helper only. This wrapper ends the test as
    // well, instead of going on with the remaining keys.
    ASSERT_NO_FATAL_FAILURE(expect_decryption_undoes_encryption(random_key(gen), 50, gen));
  }
}

// Keys whose subkeys include 0 and 1, the words inv treats specially.
TEST(IdeaSchedule, DecryptionUndoesEncryptionForDegenerateKeys) {
  std::mt19937 gen(22);
  // Rotation leaves all ones unchanged, so the second key makes each subkey 0xFFFF, whose
  // multiplicative inverse is 0x8000.
  const std::vector<KeyWords> keys{
      {0, 0, 0, 0, 0, 0, 0, 0},
      {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
      {1, 1, 1, 1, 1, 1, 1, 1},
      {0, 0, 0, 0, 0, 0, 0, 1},
  };
  for (const KeyWords& key : keys) {
    ASSERT_NO_FATAL_FAILURE(expect_decryption_undoes_encryption(key, 100, gen));
  }
}

TEST(IdeaCipher, InputAndOutputMayBeTheSameArray) {
  IDEAkey Z{};
  IDEAkey DK{};
  en_key_idea(kKey1to8, Z);
  de_key_idea(Z, DK);
  Block b{0x0000, 0x0001, 0x0002, 0x0003};
  // An output word stored before the input words were all read would feed into the rest of the
  // computation and change the result.
  cipher_idea(b, b, Z);
  EXPECT_EQ(b, (Block{0x11FB, 0xED2B, 0x0198, 0x6DE5}));
  cipher_idea(b, b, DK);
  EXPECT_EQ(b, (Block{0x0000, 0x0001, 0x0002, 0x0003}));
}

TEST(IdeaCipher, MatchesGcryptForRandomKeysAndBlocks) {
#if CORVEXAN_HAVE_GCRYPT
  std::mt19937 gen(31);
  for (int k = 0; k < 500; ++k) {
    const KeyWords key = random_key(gen);
    // Built once per key, since the constructor sets the key. ECB carries nothing from block to
    // block, so one handle serves all 40 blocks.
    oracle::GcryptIdea gcrypt(key);
    IDEAkey Z{};
    en_key_idea(key, Z);
    for (int b = 0; b < 40; ++b) {
      const Block plain = random_block(gen);
      Block ours{};
      cipher_idea(plain, ours, Z);
      ASSERT_EQ(ours, gcrypt.encrypt_block(plain)) << "key #" << k << " block #" << b;
    }
  }
#else
  GTEST_SKIP() << oracle::kNoGcrypt;
#endif
}

// ---- cipher_idea_blocks ----

using test::block_by_block;

TEST(IdeaBlocks, MatchesOneBlockAtATime) {
  std::mt19937 gen(41);
  IDEAkey Z{};
  en_key_idea(random_key(gen), Z);
  const WordOrder orders[] = {WordOrder::big_endian, WordOrder::little_endian};
  // Covers empty input, a single block, and longer runs of odd and even length.
  for (const std::size_t blocks : std::array<std::size_t, 4>{0, 1, 7, 100}) {
    std::vector<std::uint8_t> in(8 * blocks);
    for (auto& byte : in) byte = static_cast<std::uint8_t>(gen());
    for (WordOrder in_order : orders) {
      for (WordOrder out_order : orders) {
        SCOPED_TRACE(testing::Message()
                     << blocks << " blocks, orders " << int(in_order) << "," << int(out_order));
        const auto expected = block_by_block(in, Z, in_order, out_order);
        // The filler makes a byte that was never written show up as a difference from the expected
        // output.
        std::vector<std::uint8_t> out(in.size(), 0xAA);
        cipher_idea_blocks(in, out, Z, in_order, out_order);
        EXPECT_EQ(out, expected);
        std::vector<std::uint8_t> same = in;
        // Runs on a copy, because the same input is needed again for the other word orders.
        cipher_idea_blocks(same, same, Z, in_order, out_order);
        EXPECT_EQ(same, expected) << "in place";
      }
    }
  }
}

// Comparing with block_by_block would not reveal a byte order that both got wrong, so fixed bytes
// settle it. Little-endian swaps the bytes within a word and keeps the words in place: 0x11FB
// becomes FB 11.
TEST(IdeaBlocks, KnownVectorInEachWordOrder) {
  IDEAkey Z{};
  en_key_idea(kKey1to8, Z);
  const std::vector<std::uint8_t> plain_be{0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03};
  const std::vector<std::uint8_t> plain_le{0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00};
  const std::vector<std::uint8_t> cipher_be{0x11, 0xFB, 0xED, 0x2B, 0x01, 0x98, 0x6D, 0xE5};
  const std::vector<std::uint8_t> cipher_le{0xFB, 0x11, 0x2B, 0xED, 0x98, 0x01, 0xE5, 0x6D};
  // The members in and out are references to the vectors above, which must outlive the cases.
  struct Case {
    const std::vector<std::uint8_t>& in;
    WordOrder in_order;
    WordOrder out_order;
    const std::vector<std::uint8_t>& out;
  };
  const Case cases[] = {
      {plain_be, WordOrder::big_endian, WordOrder::big_endian, cipher_be},
      {plain_be, WordOrder::big_endian, WordOrder::little_endian, cipher_le},
      {plain_le, WordOrder::little_endian, WordOrder::big_endian, cipher_be},
      {plain_le, WordOrder::little_endian, WordOrder::little_endian, cipher_le},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out(8);
    cipher_idea_blocks(c.in, out, Z, c.in_order, c.out_order);
    EXPECT_EQ(out, c.out) << int(c.in_order) << "," << int(c.out_order);
  }
}

}  // namespace
}  // namespace corvexan
