// Both container passes through their public functions: the container's
// layout and dots, every block against libgcrypt's IDEA-ECB (words stored
// low byte first), containers built from libgcrypt's output decrypting to the
// plain bytes, and the length and partial-block rules on damaged containers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "container/capture.hpp"
#include "container/container.hpp"
#include "container/pipeline.hpp"
#include "container/temp_stream.hpp"
#include "driver/cipher_file.hpp"
#include "driver/fatal.hpp"
#include "driver/reference.hpp"
#include "driver/stream.hpp"
#include "idea/gcrypt_oracle.hpp"
#include "idea/idea.hpp"
#include "support/layout.hpp"
#include "support/random_bytes.hpp"
#include "support/size_cases.hpp"

namespace corvexan {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::File;
using test::file_holding;
using test::random_bytes;

Bytes length_field(std::int32_t length) {
  const auto v = static_cast<std::uint32_t>(length);
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string dots(std::size_t n) {
  return std::string(n, '.');
}

using Outcome = test::Captured<Bytes>;

Outcome encrypt(const Bytes& plain, const KeyWords& key, std::int32_t length) {
  File in = file_holding(plain);
  return test::capture<Bytes>(in.get(),
                              [&](std::FILE* i, std::FILE* o) { cipher_file(i, o, key, length); });
}

Outcome encrypt(const Bytes& plain, const KeyWords& key) {
  return encrypt(plain, key, static_cast<std::int32_t>(plain.size()));
}

Outcome decrypt(const Bytes& container, const KeyWords& key) {
  File in = file_holding(container);
  return test::capture<Bytes>(in.get(),
                              [&](std::FILE* i, std::FILE* o) { decipher_file(i, o, key); });
}

// The working key of the pass phrase "quilt".
constexpr KeyWords kQuilt{0x7571, 0x6975, 0x6C69, 0x746C, 0x0000, 0x7571, 0x6975, 0x1D69};

#if CORVEXAN_HAVE_GCRYPT
// The container of `plain` built independently: libgcrypt's IDEA-ECB of the
// plain bytes zero-filled to floor(n / 8) + 1 blocks, the two bytes of every
// 16-bit word swapped, after the little-endian length field.
Bytes gcrypt_container(const Bytes& plain, const KeyWords& key, std::int32_t length) {
  Bytes padded = plain;
  padded.resize(static_cast<std::size_t>(test::padded_size(plain.size())), 0);
  oracle::GcryptIdea gcrypt(key);
  Bytes body = gcrypt.encrypt(padded);
  for (std::size_t i = 0; i < body.size(); i += 2) std::swap(body[i], body[i + 1]);
  return concat(length_field(length), body);
}

Bytes gcrypt_container(const Bytes& plain, const KeyWords& key) {
  return gcrypt_container(plain, key, static_cast<std::int32_t>(plain.size()));
}
#endif

TEST(Encryption, LayoutLengthFieldAndDots) {
  std::mt19937 gen(1);
  for (const test::SizeCase& c : test::kSizeCases) {
    SCOPED_TRACE(c.plain);
    const Outcome o = encrypt(random_bytes<Bytes>(static_cast<std::size_t>(c.plain), gen), kQuilt);
    ASSERT_EQ(o.bytes.size(), c.container);
    EXPECT_EQ(Bytes(o.bytes.begin(), o.bytes.begin() + 4), Bytes(c.field.begin(), c.field.end()));
    EXPECT_EQ(o.printed, dots(c.dots));
  }
}

// The length field is the size taken at the start of the pass; the blocks
// carry whatever the stream delivers.
TEST(Encryption, LengthFieldIsTheGivenSizeBlocksFollowTheStream) {
  std::mt19937 gen(2);
  const Outcome big = encrypt(random_bytes<Bytes>(9, gen), kQuilt, 0x12345678);
  EXPECT_EQ(big.bytes.size(), 4u + 16u);
  EXPECT_EQ(Bytes(big.bytes.begin(), big.bytes.begin() + 4), (Bytes{0x78, 0x56, 0x34, 0x12}));
  const Outcome small = encrypt(random_bytes<Bytes>(20, gen), kQuilt, 3);
  EXPECT_EQ(small.bytes.size(), 4u + 24u);
  EXPECT_EQ(Bytes(small.bytes.begin(), small.bytes.begin() + 4), (Bytes{3, 0, 0, 0}));
}

// Key 0001..0008 and plain block 0000 0001 0002 0003 give the published
// ciphertext 11FB ED2B 0198 6DE5, stored with each word's bytes swapped.
TEST(Encryption, KnownBlockStoredLowByteFirst) {
  const KeyWords key{1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes plain{0, 0, 0, 1, 0, 2, 0, 3};
  const Outcome o = encrypt(plain, key);
  ASSERT_EQ(o.bytes.size(), 20u);
  EXPECT_EQ(Bytes(o.bytes.begin() + 4, o.bytes.begin() + 12),
            (Bytes{0xFB, 0x11, 0x2B, 0xED, 0x98, 0x01, 0xE5, 0x6D}));
  EXPECT_EQ(decrypt(o.bytes, key).bytes, plain);
}

TEST(Encryption, EveryBlockMatchesGcrypt) {
#if CORVEXAN_HAVE_GCRYPT
  std::mt19937 gen(3);
  for (const test::SizeCase& c : test::kSizeCases) {
    SCOPED_TRACE(c.plain);
    const Bytes plain = random_bytes<Bytes>(static_cast<std::size_t>(c.plain), gen);
    EXPECT_TRUE(encrypt(plain, kQuilt).bytes == gcrypt_container(plain, kQuilt));
  }
  // A plain file of zero bytes: every block is the same, and the last one
  // (8 zero bytes of fill) too.
  const Bytes zeros(64, 0);
  EXPECT_TRUE(encrypt(zeros, kQuilt).bytes == gcrypt_container(zeros, kQuilt));
#else
  GTEST_SKIP() << oracle::kNoGcrypt;
#endif
}

TEST(Decryption, GcryptContainersGiveThePlainBytes) {
#if CORVEXAN_HAVE_GCRYPT
  std::mt19937 gen(4);
  for (const test::SizeCase& c : test::kSizeCases) {
    SCOPED_TRACE(c.plain);
    const Bytes plain = random_bytes<Bytes>(static_cast<std::size_t>(c.plain), gen);
    const Outcome o = decrypt(gcrypt_container(plain, kQuilt), kQuilt);
    EXPECT_TRUE(o.bytes == plain) << "got " << o.bytes.size() << " bytes";
    EXPECT_EQ(o.printed, dots(c.dots));
  }
#else
  GTEST_SKIP() << oracle::kNoGcrypt;
#endif
}

// Several MiB, so that a pass working in large pieces crosses several of them.
TEST(BothPasses, SeveralMiBAgainstGcrypt) {
#if CORVEXAN_HAVE_GCRYPT
  std::mt19937 gen(5);
  for (const std::size_t size :
       {std::size_t{3} << 20, (std::size_t{3} << 20) + 5, (std::size_t{2} << 20) - 3}) {
    SCOPED_TRACE(size);
    const Bytes plain = random_bytes<Bytes>(size, gen);
    const Bytes expected = gcrypt_container(plain, kQuilt);
    const Outcome enc = encrypt(plain, kQuilt);
    EXPECT_TRUE(enc.bytes == expected);
    EXPECT_EQ(enc.printed, test::dots_for_words(test::words_of_plain(size)));
    const Outcome dec = decrypt(expected, kQuilt);
    EXPECT_TRUE(dec.bytes == plain);
    EXPECT_EQ(dec.printed, enc.printed);
  }
#else
  GTEST_SKIP() << oracle::kNoGcrypt;
#endif
}

TEST(Decryption, WrongKeyGivesNoiseOfTheAnnouncedLength) {
  std::mt19937 gen(6);
  const Bytes plain = random_bytes<Bytes>(100, gen);
  KeyWords other = kQuilt;
  other[4] ^= 1;
  const Outcome o = decrypt(encrypt(plain, kQuilt).bytes, other);
  EXPECT_EQ(o.bytes.size(), plain.size());
  EXPECT_NE(o.bytes, plain);
  EXPECT_EQ(o.printed, ".");
}

// The fill after the announced length decrypted to zero only under the key
// that made it: in decipher_file's summary, on one thread or several, and in
// the sequential pass on its static buffer that takes over when the threads'
// buffers cannot be had.
TEST(Decryption, SummarySaysWhetherTheFillDecryptedToZero) {
  struct Path {
    const char* name;
    unsigned workers;  // 0: the measured count
    PassFaults faults;
  };
  const Path paths[] = {{"measured threads", 0, {}},
                        {"one thread", 1, {}},
                        {"no buffers for threads", 4, {.no_buffers = true}}};
  std::mt19937 gen(7);
  KeyWords other = kQuilt;
  other[4] ^= 1;
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{6}, std::size_t{7},
        std::size_t{8}, std::size_t{12}, std::size_t{3 << 20} + 5}) {
    const Bytes container = encrypt(random_bytes<Bytes>(size, gen), kQuilt).bytes;
    for (const auto& [key, right] : {std::pair{kQuilt, true}, std::pair{other, false}}) {
      for (const Path& path : paths) {
        SCOPED_TRACE(testing::Message()
                     << size << " bytes, " << (right ? "right" : "wrong") << " key, " << path.name);
        File in = file_holding(container);
        File out(test::temporary_file());
        DecryptionSummary summary;
        const PassSettings settings{.progress = {}, .workers = path.workers, .buffer = {}};
        PassProbe probe{.faults = path.faults, .threads_run = 0};
        EXPECT_EQ(decrypt_pass(in.get(), out.get(), key, settings, summary, &probe), PassEnd::done);
        EXPECT_EQ(summary.fill_was_zero, right);
      }
    }
  }
}

// ---- damaged containers ----

uint16 load_le(const Bytes& b, std::size_t at) {
  return static_cast<uint16>(b[at] | b[at + 1] << 8);
}

// The plain bytes of every whole word of `body`, before the length rule.
// Whole blocks decrypt as they are. In a final partial block the word where
// the read came up short holds 0 or the lone byte in its low half, and the
// words after it keep the previous block's values (0 before the first).
Bytes decrypt_all_words(const Bytes& body, const KeyWords& key) {
  IDEAkey Z{};
  IDEAkey DK{};
  en_key_idea(key, Z);
  de_key_idea(Z, DK);
  Bytes plain;
  Block input{};
  const std::size_t whole_words = body.size() / 2;
  for (std::size_t word = 0; word < whole_words; word += 4) {
    const std::size_t in_block = std::min<std::size_t>(4, whole_words - word);
    for (std::size_t i = 0; i < in_block; ++i) input[i] = load_le(body, 2 * (word + i));
    if (in_block < 4) {
      const std::size_t at = 2 * (word + in_block);
      input[in_block] = at < body.size() ? body[at] : 0;
    }
    Block output{};
    cipher_idea(input, output, DK);
    for (std::size_t i = 0; i < in_block; ++i) {
      plain.push_back(static_cast<std::uint8_t>(output[i] >> 8));
      plain.push_back(static_cast<std::uint8_t>(output[i]));
    }
  }
  return plain;
}

// The first `length` of those bytes; none when `length` is 0 or negative.
Bytes within_length(const Bytes& all, std::int64_t length) {
  const auto n = static_cast<std::size_t>(
      std::clamp<std::int64_t>(length, 0, static_cast<std::int64_t>(all.size())));
  return Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
}

TEST(Decryption, ShortContainersGiveNothing) {
  for (const Bytes& container : {Bytes{}, Bytes{5, 0, 0}, Bytes{5, 0, 0, 0}}) {
    SCOPED_TRACE(container.size());
    const Outcome o = decrypt(container, kQuilt);
    EXPECT_TRUE(o.bytes.empty());
    EXPECT_EQ(o.printed, "");
  }
}

TEST(Decryption, LengthRuleOnAWholeBody) {
  std::mt19937 gen(7);
  const Bytes body = random_bytes<Bytes>(24, gen);  // 3 blocks, 12 words
  const Bytes all = decrypt_all_words(body, kQuilt);
  ASSERT_EQ(all.size(), 24u);
  const std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
  const std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
  struct Case {
    std::int32_t length;
    std::size_t written;
  };
  const Case cases[] = {{0, 0}, {-1, 0},  {-100, 0}, {int_min, 0}, {1, 1},     {3, 3},       {8, 8},
                        {9, 9}, {23, 23}, {24, 24},  {25, 24},     {1000, 24}, {int_max, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const Outcome o = decrypt(concat(length_field(c.length), body), kQuilt);
    EXPECT_EQ(o.bytes, Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.written)));
    EXPECT_EQ(o.printed, ".");
  }
}

TEST(Decryption, LengthThreeGivesTheFirstThreePlainBytes) {
#if CORVEXAN_HAVE_GCRYPT
  const Bytes plain{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k'};
  const Outcome o = decrypt(gcrypt_container(plain, kQuilt, 3), kQuilt);
  EXPECT_EQ(o.bytes, (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(o.printed, ".");
#else
  GTEST_SKIP() << oracle::kNoGcrypt;
#endif
}

// Bodies cut in the middle of a word or a block, also after a MiB of whole
// blocks so that the block before the cut lies far back.
TEST(Decryption, CutBodiesFollowThePartialBlockRule) {
  std::mt19937 gen(8);
  const std::size_t mib = std::size_t{1} << 20;
  const std::vector<std::size_t> body_sizes{
      1,     2,     3,     4,      5,       6,       7,       8 + 1,   8 + 2,    8 + 3,
      8 + 5, 8 + 6, 8 + 7, 16 + 4, 560 + 5, mib + 3, mib + 6, mib - 3, mib + 13, 3 * mib + 7};
  for (const std::size_t size : body_sizes) {
    const Bytes body = random_bytes<Bytes>(size, gen);
    const Bytes all = decrypt_all_words(body, kQuilt);
    ASSERT_EQ(all.size(), size / 2 * 2);
    for (const std::int64_t length : {std::int64_t{1000000000}, static_cast<std::int64_t>(size) - 1,
                                      std::int64_t{9}, std::int64_t{-1}}) {
      SCOPED_TRACE(testing::Message() << "body " << size << " length " << length);
      const Outcome o =
          decrypt(concat(length_field(static_cast<std::int32_t>(length)), body), kQuilt);
      EXPECT_TRUE(o.bytes == within_length(all, length)) << "got " << o.bytes.size() << " bytes";
      EXPECT_EQ(o.printed, test::dots_for_words(size / 2));
    }
  }
}

// ---- write failures ----

File unwritable_output() {
  return File(std::fopen("/dev/full", "wb"));
}

TEST(BothPasses, WriteFailureIsFatal) {
  File probe = unwritable_output();
  if (!probe) GTEST_SKIP() << "/dev/full not available";
  const Bytes plain(100, 'p');
  const Bytes container = encrypt(plain, kQuilt).bytes;
  for (const bool encrypting : {true, false}) {
    SCOPED_TRACE(encrypting ? "encryption" : "decryption");
    File in = file_holding(encrypting ? plain : container);
    File out = unwritable_output();
    const Outcome o = test::capture<Bytes>(
        in.get(), out.get(),
        [&](std::FILE* i, std::FILE* w) {
          if (encrypting) {
            cipher_file(i, w, kQuilt, 100);
          } else {
            decipher_file(i, w, kQuilt);
          }
        },
        false);
    EXPECT_TRUE(o.fatal);
    EXPECT_EQ(o.cause, FatalExit::Cause::write_failed);
    EXPECT_EQ(o.printed, "") << "the command line prints the message";
  }
}

}  // namespace
}  // namespace corvexan
