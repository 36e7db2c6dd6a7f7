// The buffer and stream calls on every target (Windows under wine too): the
// containers every target's command line writes, recorded by digest, through
// cvx_encrypt and back through cvx_decrypt, and through streams fed in
// pieces of several sizes.
#include <corvexan.h>
#include <gtest/gtest.h>

#include <string>

#include "support/container_digests.hpp"
#include "support/sha256.hpp"

namespace {

using corvexan::test::HashCase;

// For an input of 1000 bytes the two large pieces give one feed each; 1 and 7 make feeds end at
// offsets that are not multiples of 8.
constexpr std::size_t kPieces[] = {1, 7, 64 << 10, (1 << 20) + 3};

struct KeyFree {
  void operator()(cvx_key* k) const { cvx_key_free(k); }
};
using Key = std::unique_ptr<cvx_key, KeyFree>;

struct StreamFree {
  void operator()(cvx_stream* s) const { cvx_stream_free(s); }
};
using Stream = std::unique_ptr<cvx_stream, StreamFree>;

// EXPECT_EQ does not stop a failed test, so a caller can get an empty Key and has to check it
// where that matters. The returned Key frees the handle.
Key key_of(const std::string& phrase) {
  cvx_key* key = nullptr;
  EXPECT_EQ(cvx_key_new(phrase.data(), phrase.size(), CVX_ENCODING_UTF8, &key), CVX_OK);
  return Key(key);
}

// Everything a stream gives for `in` fed in pieces of `piece` bytes.
std::string through(cvx_stream* s, const std::string& in, std::size_t piece, cvx_verdict* v) {
  // One buffer serves each feed and the finish; only its first n bytes are new after a call, so
  // only those are appended.
  std::string out, chunk(cvx_stream_bound(piece), '\0');
  std::size_t n = 0;
  // An empty input makes no feed at all, and the whole result then comes from the finish.
  for (std::size_t at = 0; at < in.size(); at += piece) {
    // The last piece may be short: 10 bytes in pieces of 7 go in as 7 and 3.
    const std::size_t take = std::min(piece, in.size() - at);
    EXPECT_EQ(cvx_stream_feed(s, in.data() + at, take, chunk.data(), chunk.size(), &n), CVX_OK);
    out.append(chunk, 0, n);
  }
  EXPECT_EQ(cvx_stream_finish(s, chunk.data(), chunk.size(), &n, v), CVX_OK);
  return out.append(chunk, 0, n);
}

class Digests : public ::testing::TestWithParam<HashCase> {};

TEST_P(Digests, BuffersAndStreamsWriteTheRecordedContainersAndReadThemBack) {
  const HashCase& c = GetParam();
  const std::string plain = corvexan::test::plain_bytes(c.size);
  const Key key = key_of(c.phrase);
  ASSERT_TRUE(key);
  std::string box(static_cast<std::size_t>(cvx_container_size(c.size)), '\0');
  std::size_t n = 0;
  ASSERT_EQ(cvx_encrypt(key.get(), plain.data(), plain.size(), box.data(), box.size(), &n), CVX_OK);
  EXPECT_EQ(n, box.size());
  EXPECT_EQ(corvexan::test::sha256_hex(box), c.digest);
  // As large as the container, not the plain text; n then says how much of it is plain.
  std::string back(box.size(), '\0');
  cvx_verdict v{};
  ASSERT_EQ(cvx_decrypt(key.get(), box.data(), box.size(), back.data(), back.size(), &n, &v),
            CVX_OK);
  // A plain comparison in EXPECT_TRUE keeps a mismatch from printing both buffers.
  EXPECT_TRUE(back.substr(0, n) == plain) << "decrypted bytes differ";
  EXPECT_EQ(v.form, CVX_WHOLE);
  EXPECT_EQ(v.fill, 1);
  for (const std::size_t piece : kPieces) {
    SCOPED_TRACE(::testing::Message() << "pieces of " << piece);
    cvx_stream* s = nullptr;
    ASSERT_EQ(cvx_encrypt_stream_new(key.get(), plain.size(), &s), CVX_OK);
    // The temporary Stream owns s until the end of this statement, so the stream is freed after
    // its last use and before s takes the next handle.
    EXPECT_TRUE(through(Stream(s).get(), plain, piece, nullptr) == box) << "container differs";
    ASSERT_EQ(cvx_decrypt_stream_new(key.get(), &s), CVX_OK);
    cvx_verdict sv{};
    EXPECT_TRUE(through(Stream(s).get(), box, piece, &sv) == plain) << "plain bytes differ";
    EXPECT_EQ(sv.form, CVX_WHOLE);
    EXPECT_EQ(sv.length, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(sv.fill, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(SizesAndPhrases, Digests, ::testing::ValuesIn(corvexan::test::kHashCases));

// In place: out may be the input's own buffer.
TEST(Buffers, EncryptAndDecryptInPlace) {
  const Key key = key_of(corvexan::test::kPhrase5);
  const std::string plain = corvexan::test::plain_bytes(1000);
  std::string buffer(static_cast<std::size_t>(cvx_container_size(plain.size())), '\0');
  std::string expected(buffer.size(), '\0');
  std::size_t n = 0;
  // The reference container is made from separate buffers first, so the in-place result has
  // something independent to match.
  ASSERT_EQ(
      cvx_encrypt(key.get(), plain.data(), plain.size(), expected.data(), expected.size(), &n),
      CVX_OK);
  // Replaces 1000 bytes with 1000, so the buffer keeps its full container size and the room past
  // the plain text that the result needs.
  buffer.replace(0, plain.size(), plain);
  ASSERT_EQ(cvx_encrypt(key.get(), buffer.data(), plain.size(), buffer.data(), buffer.size(), &n),
            CVX_OK);
  EXPECT_TRUE(buffer == expected);
  ASSERT_EQ(cvx_decrypt(key.get(), buffer.data(), buffer.size(), buffer.data(), buffer.size(), &n,
                        nullptr),
            CVX_OK);
  EXPECT_TRUE(buffer.substr(0, n) == plain);
}

}  // namespace
