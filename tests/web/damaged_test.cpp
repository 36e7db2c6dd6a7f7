// Damaged containers through the module give exactly what the command line's
// d writes: cut, lengthened, with a lone trailing byte, with a negative or
// a wrong length field. The expected bytes are recorded by their SHA-256 from
// the command line's decryption pass, and natively compared with it again.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/layout.hpp"
#include "support/sha256.hpp"
#include "web/support.hpp"

#if !defined(__EMSCRIPTEN__)
#include "container/container.hpp"
#include "rules/keyprep.hpp"
#endif

namespace corvexan::web::test {
namespace {

const std::string kPhrase = "quilt";

// The container of n plain bytes of a fixed pattern, made through the module.
std::string container_of(std::size_t n) {
  // Each byte depends only on its index (7, 138, 13, ...), so a shorter plain file is a prefix of
  // a longer one. That is why length_shorter and lone_byte_after_short_file, both giving 3 bytes,
  // share a digest.
  std::string plain(n, '\0');
  for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<char>(i * 131 + 7);
  return pass(1, kPhrase, plain, 1 << 16);
}

// Overwrites the length field in little-endian order: 5000 is 0x1388 and becomes 88 13 00 00. The
// data behind it is untouched, and a string under 4 bytes does not grow.
std::string with_field(std::string c, std::uint32_t field) {
  for (std::size_t i = 0; i < 4 && i < c.size(); ++i) c[i] = static_cast<char>(field >> (8 * i));
  return c;
}

std::string cut(std::string c, std::size_t bytes) {
  // Cutting more than there is gives an empty string; the bare subtraction would wrap to a huge
  // size.
  c.resize(bytes < c.size() ? c.size() - bytes : 0);
  return c;
}

// The container is a function, so the module is called when a test runs and not while the table is
// being initialised. `whole` is what cvx_whole must answer once everything is fed.
struct DamageCase {
  const char* name;
  std::function<std::string()> container;
  std::size_t out_size;  // what the command line's d writes
  const char* out_digest;
  bool whole;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

// The sizes follow one rule: the smaller of the length field and the bytes after it rounded down
// to whole 2-byte words, or 0 for a negative field. container_of(1000) has 4 + 126 * 8 = 1012
// bytes, the last 8 being padding, so cutting up to 8 still gives 1000. Cutting 13 from
// container_of(1003), also 1012 bytes, leaves 995 after the field, hence 994. A field of 1001
// still calls for 126 blocks, so that container counts as whole although its length is wrong.
const DamageCase kDamageCases[] = {
    {"cut_by_1", [] { return cut(container_of(1000), 1); }, 1000,
     "533b698850849b7908b20a22658f639c0b2a476f1791f85f50188287c31a9aba", false},
    {"cut_by_2", [] { return cut(container_of(1000), 2); }, 1000,
     "533b698850849b7908b20a22658f639c0b2a476f1791f85f50188287c31a9aba", false},
    {"cut_by_7", [] { return cut(container_of(1000), 7); }, 1000,
     "533b698850849b7908b20a22658f639c0b2a476f1791f85f50188287c31a9aba", false},
    {"cut_by_8", [] { return cut(container_of(1000), 8); }, 1000,
     "533b698850849b7908b20a22658f639c0b2a476f1791f85f50188287c31a9aba", false},
    {"cut_by_13", [] { return cut(container_of(1003), 13); }, 994,
     "d75a38a483585aefef5a940645781e3ed08400da122b84194c10dbd5f65419f5", false},
    {"cut_to_one_word", [] { return container_of(1000).substr(0, 6); }, 2,
     "79b8702f41176cd2369bab0708e0b4d225fb9b2a53ea83e4c119d2b9fd4c8b1e", false},
    {"cut_to_lone_byte", [] { return container_of(1000).substr(0, 5); }, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", false},
    {"cut_to_field", [] { return container_of(1000).substr(0, 4); }, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", false},
    {"cut_inside_field", [] { return container_of(1000).substr(0, 3); }, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", false},
    {"empty", [] { return std::string(); }, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", false},
    {"lengthened_by_1", [] { return container_of(1000) + "\x5A"; }, 1000,
     "533b698850849b7908b20a22658f639c0b2a476f1791f85f50188287c31a9aba", false},
    {"lengthened_by_2", [] { return container_of(1000) + "\x5A\xA5"; }, 1000,
     "533b698850849b7908b20a22658f639c0b2a476f1791f85f50188287c31a9aba", false},
    {"lengthened_by_9", [] { return container_of(1000) + std::string(9, 'z'); }, 1000,
     "533b698850849b7908b20a22658f639c0b2a476f1791f85f50188287c31a9aba", false},
    {"lone_byte_after_short_file", [] { return container_of(3) + "!"; }, 3,
     "17aef23a39d753e713c203c152454d29fa8e39a98e83a69b39a5094dba9ae951", false},
    {"negative_length", [] { return with_field(container_of(1000), 0xFFFFFFFB); }, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", false},
    {"most_negative_length", [] { return with_field(container_of(64), 0x80000000); }, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", false},
    {"length_past_the_data", [] { return with_field(container_of(1000), 5000); }, 1008,
     "af9d412d270dff4642bfa6f53380ff3074d9622ac13f1cb6bbb78f7ac8d511bf", false},
    {"length_past_the_data_cut", [] { return cut(with_field(container_of(1000), 5000), 3); }, 1004,
     "4b1f67e3fb64ea575d5e2377f4da33ea5ea2c6cde12ecd510ff3900990aadb4d", false},
    {"length_shorter", [] { return with_field(container_of(1000), 3); }, 3,
     "17aef23a39d753e713c203c152454d29fa8e39a98e83a69b39a5094dba9ae951", false},
    {"length_zero", [] { return with_field(container_of(1000), 0); }, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", false},
    {"whole_with_a_longer_length", [] { return with_field(container_of(1000), 1001); }, 1001,
     "23e88bdc99947fa3dd53e38498bb0a20b9d8ca15dd4b1348ef4c994678b520ad", true},
};

// Chunks of 1 split the length field and every word, chunks of 7 keep falling out of step with
// words and blocks, and 64 KiB takes each of these containers at once.
constexpr std::size_t kChunks[] = {1, 7, 64 << 10};

class DamagedContainer : public ::testing::TestWithParam<DamageCase> {};

// The result must not depend on how the input is cut into chunks, so each size gets a fresh handle
// and the same expectations. The handle is questioned after the last chunk and before cvx_end
// gives it up. An uncut container of 1012 bytes has 504 words after its field, hence 2 dots,
// before words 0 and 256.
TEST_P(DamagedContainer, DecryptsAsTheCommandLineDoes) {
  const DamageCase& c = GetParam();
  const std::string container = c.container();
  const std::string dots =
      corvexan::test::dots_for_words(corvexan::test::words_of_container(container.size()));
  for (const std::size_t chunk : kChunks) {
    SCOPED_TRACE(::testing::Message() << "chunks of " << chunk);
    const std::uint32_t h = begin(0, kPhrase, container.size());
    ASSERT_NE(h, 0u);
    const std::string out = feed_all(h, container, chunk);
    EXPECT_EQ(out.size(), c.out_size);
    EXPECT_EQ(corvexan::test::sha256_hex(out), c.out_digest);
    EXPECT_EQ(cvx_whole(h), c.whole ? 1 : 0);
    EXPECT_EQ(cvx_dots(h), static_cast<double>(dots.size()));
    cvx_end(h);
  }
  // The same count asked without a handle, from the container's size alone.
  EXPECT_EQ(cvx_dots_after(0, 0, static_cast<double>(container.size()), 1),
            static_cast<double>(dots.size()));
}

#if !defined(__EMSCRIPTEN__)
// The command line's own decryption pass on the same bytes.
std::string command_line_d(const std::string& container) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fwrite(container.data(), 1, container.size(), in);
  // The stream was just written, so it must be repositioned before the pass can read it, and from
  // the first byte.
  std::rewind(in);
  std::array<uint16, 8> key{};
  pre_pass_adjust(key, kPhrase.c_str());
  // Neither the summary nor the pass's result is looked at, as damaged input is expected here;
  // only the bytes written are compared.
  DecryptionSummary summary;
  (void)decrypt_pass(in, out, key, {}, summary);
  // The position where the pass stopped writing is the output's size, so it has to be taken before
  // the rewind.
  std::string bytes(static_cast<std::size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), out);
  bytes.resize(got);
  std::fclose(in);
  std::fclose(out);
  return bytes;
}

// Checks the table itself: the recorded size and digest must match a fresh native pass, and the
// module must give the same bytes as that pass.
TEST_P(DamagedContainer, RecordedBytesAreTheCommandLinePasses) {
  const std::string container = GetParam().container();
  const std::string expected = command_line_d(container);
  EXPECT_EQ(expected.size(), GetParam().out_size);
  EXPECT_EQ(corvexan::test::sha256_hex(expected), GetParam().out_digest);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing the binary contents.
  EXPECT_TRUE(pass(0, kPhrase, container, 1 << 20) == expected);
}
#endif

INSTANTIATE_TEST_SUITE_P(Damages, DamagedContainer, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& p) {
                           return std::string(p.param.name);
                         });

// The verdict the page shows, from the module: the form and counts of the
// file as the command line reads it, and the fill wherever the last block is
// in the file, under the right phrase and a wrong one, at every L mod 8.
struct VerdictCase {
  const char* name;
  std::function<std::string()> container;
  const char* phrase;
  int form;
  double missing, extra;
  int fill;  // 1 zero, 0 not, -1 not checked
  double fill_bytes;
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
  *os << c.name;
}

// Missing and extra are counted against the size the length field calls for, 4 + 8 * (L / 8 + 1).
// The PNG signature's first four bytes read as L = 1196314761, which calls for 1196314772 bytes,
// and the file has 100. The fill is what the last block holds beyond the plain bytes, 8 - L mod 8:
// 8 bytes for 1000, 7 for 1001. It stays unchecked (-1) where the file is cut or is no container.
std::vector<VerdictCase> verdict_cases() {
  std::vector<VerdictCase> cases = {
      {"empty", [] { return std::string(); }, "quilt", CVX_NOT_A_CONTAINER, 0, 0, -1, 0},
      {"three_bytes", [] { return std::string("abc"); }, "quilt", CVX_NOT_A_CONTAINER, 0, 0, -1, 0},
      {"no_whole_block", [] { return container_of(0).substr(0, 11); }, "quilt", CVX_NOT_A_CONTAINER,
       0, 0, -1, 0},
      {"negative_length", [] { return with_field(container_of(64), 0xFFFFFFF0); }, "quilt",
       CVX_NOT_A_CONTAINER, 0, 0, -1, 0},
      {"cut_by_1", [] { return cut(container_of(1000), 1); }, "quilt", CVX_CUT, 1, 0, -1, 0},
      {"cut_by_8", [] { return cut(container_of(1000), 8); }, "quilt", CVX_CUT, 8, 0, -1, 0},
      {"cut_by_half", [] { return cut(container_of(1000), 506); }, "quilt", CVX_CUT, 506, 0, -1, 0},
      {"png_signature", [] { return std::string("\x89PNG\r\n\x1a\n") + std::string(92, 'p'); },
       "quilt", CVX_CUT, 1196314772.0 - 100, 0, -1, 0},
      {"one_byte_appended", [] { return container_of(1000) + "\n"; }, "quilt", CVX_EXTRA_BYTES, 0,
       1, 1, 8},
      {"eight_zeros_appended", [] { return container_of(1001) + std::string(8, '\0'); }, "quilt",
       CVX_EXTRA_BYTES, 0, 8, 1, 7},
      {"appended_wrong_phrase", [] { return container_of(1001) + "\r\n"; }, "quilT",
       CVX_EXTRA_BYTES, 0, 2, 0, 7},
  };
  static const char* const kNames[] = {"wrong_L0", "wrong_L1", "wrong_L2", "wrong_L3",
                                       "wrong_L4", "wrong_L5", "wrong_L6", "wrong_L7"};
  // Sizes 64 to 71 all take 9 blocks, so only the fill changes, from 8 bytes at r = 0 to 1 at r =
  // 7. Each size is tried under the right phrase, where the fill is zero, and under one differing
  // in its last letter, where it is not. The lambdas run after the loop, so they capture r by
  // value.
  for (std::size_t r = 0; r < 8; ++r) {
    cases.push_back({kNames[r], [r] { return container_of(64 + r); }, "quilt", CVX_WHOLE, 0, 0, 1,
                     static_cast<double>(8 - r)});
    cases.push_back({kNames[r], [r] { return container_of(64 + r); }, "quilT", CVX_WHOLE, 0, 0, 0,
                     static_cast<double>(8 - r)});
  }
  return cases;
}

class Verdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, FormCountsAndFillFromTheModule) {
  const VerdictCase& c = GetParam();
  const std::string container = c.container();
  const std::uint32_t h = begin(0, c.phrase, container.size());
  ASSERT_NE(h, 0u);
  // Chunks of 7 do not line up with the blocks, so the last block can arrive in pieces and the
  // fill must still be found.
  feed_all(h, container, 7);
  double out[5] = {};
  // Under 4 bytes the announced length is -1, as negative as a container
  // that announces -1: not a container either way.
  const int form = cvx_container_verdict(static_cast<double>(container.size()),
                                         cvx_announced_length(h), cvx_fill(h), out);
  EXPECT_EQ(form, c.form);
  EXPECT_EQ(out[1], c.missing);
  EXPECT_EQ(out[2], c.extra);
  EXPECT_EQ(out[3], c.fill);
  EXPECT_EQ(out[4], c.fill_bytes);
  cvx_end(h);
}

INSTANTIATE_TEST_SUITE_P(Files, Verdict, ::testing::ValuesIn(verdict_cases()),
                         [](const ::testing::TestParamInfo<VerdictCase>& p) {
                           // The loop in verdict_cases uses each of its names twice, and test
                           // names must be unique, so the index is appended.
                           return std::string(p.param.name) + "_" + std::to_string(p.index);
                         });

}  // namespace
}  // namespace corvexan::web::test
