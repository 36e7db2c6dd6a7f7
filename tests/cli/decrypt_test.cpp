// Decryption through the built binary: round trips, containers from an
// independent encryptor, damaged containers and wrong pass phrases.
#include <climits>

#include "harness.hpp"
#include "oracle.hpp"
#include "phrases.hpp"

namespace corvexan::cli {
namespace {

using Files = std::vector<std::string>;

// Dots of a pass over the container of an n-byte file.
std::string dots_for_plain(std::uint64_t n) {
  return dots_for_words(words_of_plain(n));
}

struct RoundTrip : CliTest, ::testing::WithParamInterface<std::tuple<std::size_t, std::string>> {};

TEST_P(RoundTrip, DecryptedEqualsOriginal) {
  const auto& [n, phrase] = GetParam();
  const std::string plain = random_bytes(n, static_cast<unsigned>(n) + 17);
  write_file(path("x.txt"), plain);

  const RunResult e = run({"x.txt", "e", phrase});
  EXPECT_EQ(e.out, notice_for(phrase) + encoding_line("x.txt") + dots_for_plain(n));
  EXPECT_EQ(e.status, 255);
  const std::string container = read_file(path("x.enc"));
  ASSERT_EQ(container.size(), container_size(n));

  const RunResult d = run({"x.enc", "d", phrase});
  EXPECT_EQ(d.out, notice_for(phrase) + decoding_line("x.enc") + dots_for_plain(n));
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(d.status, 255);
  EXPECT_EQ(files(), (Files{"x.dec", "x.enc", "x.txt"}));
  EXPECT_TRUE(same_bytes(read_file(path("x.dec")), plain));
  EXPECT_TRUE(same_bytes(read_file(path("x.enc")), container));
  EXPECT_TRUE(same_bytes(read_file(path("x.txt")), plain));
}

INSTANTIATE_TEST_SUITE_P(SizesAndPhrases, RoundTrip,
                         ::testing::Combine(::testing::Values(0, 1, 7, 8, 9, 511, 512, 2047, 2048,
                                                              2049, 3 << 20),
                                            ::testing::ValuesIn(kPhrases)));

// Containers made by libgcrypt's IDEA, not by our encryptor.
struct GcryptContainers : CliTest,
                          ::testing::WithParamInterface<std::tuple<std::size_t, std::string>> {};

TEST_P(GcryptContainers, DecryptToThePlainBytes) {
#if CORVEXAN_HAVE_GCRYPT
  const auto& [n, phrase] = GetParam();
  const std::string plain = random_bytes(n, static_cast<unsigned>(n) + 99);
  const std::string container = gcrypt_container(plain, working_key(phrase));
  write_file(path("g.enc"), container);
  const RunResult r = run({"g.enc", "d", phrase});
  EXPECT_EQ(r.out, notice_for(phrase) + decoding_line("g.enc") + dots_for_plain(n));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(files(), (Files{"g.dec", "g.enc"}));
  EXPECT_TRUE(same_bytes(read_file(path("g.dec")), plain));
  EXPECT_TRUE(same_bytes(read_file(path("g.enc")), container));
#else
  GTEST_SKIP() << oracle::kNoGcrypt;
#endif
}

INSTANTIATE_TEST_SUITE_P(SizesAndPhrases, GcryptContainers,
                         ::testing::Combine(::testing::Values(0, 1, 8, 9, 1000, 4099, 1048581),
                                            ::testing::ValuesIn(kPhrases)));

// Reference blocks for building and reading damaged containers, from the
// cipher core one block at a time.
class BlockCipher {
 public:
  explicit BlockCipher(const KeyWords& key) {
    en_key_idea(key, Z_);
    de_key_idea(Z_, DK_);
  }
  Block encrypt(const Block& in) const { return transform(in, Z_); }
  Block decrypt(const Block& in) const { return transform(in, DK_); }

 private:
  static Block transform(const Block& in, const IDEAkey& schedule) {
    Block out{};
    cipher_idea(in, out, schedule);
    return out;
  }
  IDEAkey Z_{};
  IDEAkey DK_{};
};

// floor(n / 8) + 1 cipher blocks of the zero-filled plain bytes.
std::vector<Block> encrypt_blocks(const std::string& plain, const BlockCipher& cipher) {
  std::string filled = plain;
  filled.resize(static_cast<std::size_t>(padded_size(plain.size())), '\0');
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < filled.size(); i += 8) {
    Block b{};
    for (std::size_t w = 0; w < 4; ++w) {
      b[w] = static_cast<uint16>(static_cast<unsigned char>(filled[i + 2 * w]) << 8 |
                                 static_cast<unsigned char>(filled[i + 2 * w + 1]));
    }
    blocks.push_back(cipher.encrypt(b));
  }
  return blocks;
}

// Cipher words as stored: low byte first.
std::string stored(const std::vector<Block>& blocks) {
  std::string s;
  for (const Block& b : blocks) {
    for (const uint16 w : b) {
      s.push_back(static_cast<char>(w & 0xFF));
      s.push_back(static_cast<char>(w >> 8));
    }
  }
  return s;
}

// The first `words` plain words as written: high byte first.
std::string written(const Block& b, std::size_t words) {
  std::string s;
  for (std::size_t i = 0; i < words; ++i) {
    s.push_back(static_cast<char>(b[i] >> 8));
    s.push_back(static_cast<char>(b[i] & 0xFF));
  }
  return s;
}

// A word read short: the one byte left, in the low half.
uint16 lone(char byte) {
  return static_cast<unsigned char>(byte);
}

struct DamagedCase {
  std::string label;
  std::string container;
  std::string expected;  // the .dec file
  std::uint64_t words;   // whole words read, which the dots count
};

void PrintTo(const DamagedCase& c, std::ostream* os) {
  *os << c.label;
}

std::vector<DamagedCase> small_body_cases(const BlockCipher& c) {
  const std::string p = random_bytes(20, 11);  // 3 blocks, the last with 4 fill bytes
  const std::vector<Block> b = encrypt_blocks(p, c);
  const std::string body = stored(b);
  const std::string all = p + std::string(4, '\0');
  const auto len = [](std::int32_t v) { return le32(v); };
  // A partial block: words after the short read keep the previous block's
  // values, or 0 before the first block.
  const std::string in_block = written(c.decrypt({b[2][0], b[2][1], 0, b[1][3]}), 2);
  return {
      {"empty", "", "", 0},
      {"three_bytes", std::string("\x14\x00\x00", 3), "", 0},
      {"length_field_only", len(20), "", 0},
      {"length_zero_with_a_block", len(0) + body.substr(0, 8), "", 4},
      {"length_zero", len(0) + body, "", 12},
      {"negative_length", len(-5) + body, "", 12},
      {"most_negative_length", len(INT32_MIN) + body, "", 12},
      {"length_three", len(3) + body, p.substr(0, 3), 12},
      {"length_into_the_fill", len(21) + body, p + '\0', 12},
      {"length_far_larger", len(1000000) + body, all, 12},
      {"largest_length", len(INT32_MAX) + body, all, 12},
      {"extra_block_after_the_fill", len(20) + body + body.substr(0, 8), p, 16},
      {"cut_at_a_block_boundary", len(20) + body.substr(0, 16), p.substr(0, 16), 8},
      {"cut_in_a_block", len(20) + body.substr(0, 20), p.substr(0, 16) + in_block, 10},
      {"cut_in_a_block_length_shorter", len(18) + body.substr(0, 20),
       p.substr(0, 16) + in_block.substr(0, 2), 10},
      {"cut_in_a_word", len(20) + body.substr(0, 11),
       p.substr(0, 8) + written(c.decrypt({b[1][0], lone(body[10]), b[0][2], b[0][3]}), 1), 5},
      {"cut_in_the_first_block", len(20) + body.substr(0, 5),
       written(c.decrypt({b[0][0], b[0][1], lone(body[4]), 0}), 2), 2},
      {"cut_in_the_first_word", len(20) + body.substr(0, 1), "", 0},
  };
}

// Cuts near the dot before word 256 and in the last block of a longer body.
std::vector<DamagedCase> long_body_cases(const BlockCipher& c) {
  const std::string p = random_bytes(2051, 12);  // 257 blocks, 1028 words
  const std::vector<Block> b = encrypt_blocks(p, c);
  const std::string body = stored(b);
  const std::string head = le32(std::int32_t{2051});
  return {
      {"cut_after_256_words_and_a_byte", head + body.substr(0, 513), p.substr(0, 512), 256},
      {"cut_after_257_words", head + body.substr(0, 514),
       p.substr(0, 512) + written(c.decrypt({b[64][0], 0, b[63][2], b[63][3]}), 1), 257},
      {"cut_in_the_last_block", head + body.substr(0, 2053),
       p.substr(0, 2048) +
           written(c.decrypt({b[256][0], b[256][1], lone(body[2052]), b[255][3]}), 2).substr(0, 3),
       1026},
  };
}

// A cut just past the first MiB of body: the partial block takes its later
// words from the block before, however the body was read in pieces.
DamagedCase cut_past_a_mebibyte(const BlockCipher& c) {
  const std::size_t mib = std::size_t{1} << 20;
  const std::string p = random_bytes(mib + 100, 13);
  const std::vector<Block> b = encrypt_blocks(p, c);
  const std::string body = stored(b);
  const std::size_t last = mib / 8 - 1;
  return {"cut_just_past_a_mebibyte",
          le32(static_cast<std::uint32_t>(p.size())) + body.substr(0, mib + 3),
          p.substr(0, mib) +
              written(c.decrypt({b[last + 1][0], lone(body[mib + 2]), b[last][2], b[last][3]}), 1),
          mib / 2 + 1};
}

std::vector<DamagedCase> damaged_cases() {
  const BlockCipher c(working_key("quilt"));
  std::vector<DamagedCase> cases = small_body_cases(c);
  for (DamagedCase& d : long_body_cases(c)) cases.push_back(std::move(d));
  cases.push_back(cut_past_a_mebibyte(c));
  return cases;
}

struct Damaged : CliTest, ::testing::WithParamInterface<DamagedCase> {};

TEST_P(Damaged, WritesWhatTheLengthAndPartialBlockRulesGive) {
  const DamagedCase& c = GetParam();
  write_file(path("c.enc"), c.container);
  const RunResult r = run({"c.enc", "d", "quilt"});
  EXPECT_EQ(r.out, decoding_line("c.enc") + dots_for_words(c.words));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(files(), (Files{"c.dec", "c.enc"}));
  EXPECT_TRUE(same_bytes(read_file(path("c.dec")), c.expected));
  EXPECT_TRUE(same_bytes(read_file(path("c.enc")), c.container));
}

INSTANTIATE_TEST_SUITE_P(Containers, Damaged, ::testing::ValuesIn(damaged_cases()),
                         [](const auto& p) { return p.param.label; });

struct WrongPhrase : CliTest, ::testing::WithParamInterface<std::string> {};

TEST_P(WrongPhrase, GivesNoiseOfTheAnnouncedLength) {
  const std::string plain = random_bytes(1000, 21);
  write_file(path("x.txt"), plain);
  ASSERT_EQ(run({"x.txt", "e", "quilt"}).status, 255);
  const RunResult r = run({"x.enc", "d", GetParam()});
  EXPECT_EQ(r.out, notice_for(GetParam()) + decoding_line("x.enc") + dots_for_plain(1000));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(files(), (Files{"x.dec", "x.enc", "x.txt"}));
  const std::string noise = read_file(path("x.dec"));
  EXPECT_EQ(noise.size(), 1000u);
  EXPECT_NE(noise, plain);
  EXPECT_EQ(read_file(path("x.txt")), plain);
}

INSTANTIATE_TEST_SUITE_P(Phrases, WrongPhrase,
                         ::testing::Values("quilu", "Quilt", "quil", "quiltx", "quilt quilt"));

// Only a second character 'w' overwrites the container with the plain file.
struct DecryptionModes : CliTest, ::testing::WithParamInterface<std::tuple<std::string, bool>> {};

TEST_P(DecryptionModes, OverwriteOnlyWithW) {
  const auto& [mode, overwrites] = GetParam();
  const std::string plain = random_bytes(777, 22);
  write_file(path("x.txt"), plain);
  ASSERT_EQ(run({"x.txt", "e", "quilt"}).status, 255);
  const RunResult r = run({"x.enc", mode, "quilt"});
  EXPECT_EQ(r.out, decoding_line("x.enc") + dots_for_plain(777));
  EXPECT_EQ(r.status, 255);
  if (overwrites) {
    EXPECT_EQ(files(), (Files{"x.enc", "x.txt"}));
    EXPECT_EQ(read_file(path("x.enc")), plain);
  } else {
    EXPECT_EQ(files(), (Files{"x.dec", "x.enc", "x.txt"}));
    EXPECT_EQ(read_file(path("x.dec")), plain);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, DecryptionModes,
                         ::testing::Values(std::tuple{"d", false}, std::tuple{"dx", false},
                                           std::tuple{"dW", false}, std::tuple{"dw", true},
                                           std::tuple{"dwx", true}));

// "dw" with a mistyped phrase whose decryption happens to end in the zero
// fill (here "w149" for this 7-byte file, whose fill is one byte) overwrites
// the container; "ew" with the same mistyped phrase gives it back byte for
// byte, and the right phrase then decrypts it.
TEST_F(CliTest, MistypedOverwriteIsUndoneByEncryptingWithTheSamePhrase) {
  write_file(path("p.txt"), "abcdefg");
  run({"p.txt", "ew", "right"});
  const std::string container = read_file(path("p.txt"));
  ASSERT_EQ(container.size(), container_size(7));

  RunResult r = run({"p.txt", "dw", "w149"});
  ASSERT_EQ(r.out, decoding_line("p.txt") + dots_for_plain(7)) << "the fill check did not pass";
  EXPECT_NE(read_file(path("p.txt")), "abcdefg");
  r = run({"p.txt", "ew", "w149"});
  EXPECT_EQ(r.out, encoding_line("p.txt") + dots_for_plain(7));
  EXPECT_TRUE(same_bytes(read_file(path("p.txt")), container));
  r = run({"p.txt", "dw", "right"});
  EXPECT_EQ(read_file(path("p.txt")), "abcdefg");
  EXPECT_EQ(files(), Files{"p.txt"});
}

}  // namespace
}  // namespace corvexan::cli
