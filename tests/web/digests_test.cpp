// Same bytes as the command line: the container table that every target's
// command line passes, through the module's interface, both ways, with the
// input fed in chunks of 1 byte, 7 bytes, 64 KiB and 1 MiB + 3.
#include <gtest/gtest.h>

#include <string>

#include "support/container_digests.hpp"
#include "support/layout.hpp"
#include "support/sha256.hpp"
#include "web/support.hpp"

namespace corvexan::web::test {
namespace {

using corvexan::test::HashCase;

// 1 and 7 split blocks between calls, 64 KiB is a whole number of blocks, and 1 MiB + 3 leaves
// three bytes over for the next call.
constexpr std::size_t kChunks[] = {1, 7, 64 << 10, (1 << 20) + 3};

class InterfaceDigests : public ::testing::TestWithParam<HashCase> {};

TEST_P(InterfaceDigests, EncryptToTheRecordedBytesAndBackInEveryChunkSize) {
  const HashCase& c = GetParam();
  const std::string plain = corvexan::test::plain_bytes(c.size);
  // One figure serves both directions: the container's words after its length field are exactly
  // the padded plain words.
  const auto dots = static_cast<double>(
      corvexan::test::dots_for_words(corvexan::test::words_of_plain(c.size)).size());
  for (const std::size_t chunk : kChunks) {
    SCOPED_TRACE(::testing::Message() << "chunks of " << chunk);
    const std::uint32_t e = begin(1, c.phrase, c.size);
    ASSERT_NE(e, 0u);
    const std::string container = feed_all(e, plain, chunk);
    EXPECT_EQ(container.size(), corvexan::test::container_size(c.size));
    EXPECT_EQ(corvexan::test::sha256_hex(container), c.digest);
    EXPECT_EQ(cvx_dots(e), dots);
    cvx_end(e);

    // Decrypts the container just made, which the digest above has tied to the recorded one. The
    // phrase is the right one, so the fill must come out as zero as well.
    const std::uint32_t d = begin(0, c.phrase, container.size());
    ASSERT_NE(d, 0u);
    EXPECT_TRUE(feed_all(d, container, chunk) == plain) << "decrypted bytes differ";
    EXPECT_EQ(cvx_announced_length(d), static_cast<double>(c.size));
    EXPECT_EQ(cvx_whole(d), 1);
    EXPECT_EQ(cvx_fill_zero(d), 1);
    EXPECT_EQ(cvx_dots(d), dots);
    cvx_end(d);
  }
  // The totals must also follow from the sizes alone, the plain size for encryption and the
  // container's for decryption.
  EXPECT_EQ(cvx_dots_after(1, 0, static_cast<double>(c.size), 1), dots);
  EXPECT_EQ(cvx_dots_after(0, 0, static_cast<double>(corvexan::test::container_size(c.size)), 1),
            dots);
}

INSTANTIATE_TEST_SUITE_P(SizesAndPhrases, InterfaceDigests,
                         ::testing::ValuesIn(corvexan::test::kHashCases));

}  // namespace
}  // namespace corvexan::web::test
