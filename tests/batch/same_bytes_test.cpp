// corvexan-batch writes the same bytes as corvexan, over a table of sizes and
// pass phrases, in both directions; each phrase's whole table is one run.
#include <map>

#include "batch/harness.hpp"

namespace corvexan::batch_test {
namespace {

// Sizes around the block, the stream buffer, the largest file a job's pass
// holds whole (plain 65527, container 65531: 65519 bytes of plain), the
// sequential buffer and the threaded pass's chunk (over one chunk a pass runs
// on several threads).
const std::vector<std::size_t> kSizes{
    0,     1,     7,     8,     9,         1023,          1024,         65519,
    65520, 65527, 65528, 65543, (1 << 20), (1 << 20) + 9, (3 << 20) + 5};

const std::vector<std::string> kPhrases{
    "k", "quilt", "12345678", "123456789", "schl\xC3\xBCssel", "\xFF\x80 x"};

class SameBytes : public BatchTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(SameBytes, BothDirectionsAsCorvexan) {
  const std::string& phrase = GetParam();
  const std::string pf = phrase_file(phrase + "\n");
  std::map<std::string, std::string> plain;
  for (std::size_t i = 0; i < kSizes.size(); ++i) {
    std::string name = "f";
    name += std::to_string(i);
    name += ".bin";
    plain[name] = test::random_bytes(kSizes[i], static_cast<unsigned>(i + 1));
    write_file(path("in") / name, plain[name]);
  }
  const Finished enc = batch({"encrypt", "-q", "-r", "--phrase-file", pf, "-o", "enc", "in"});
  ASSERT_EQ(enc.status, 0) << enc.err;
  const Finished dec = batch({"decrypt", "-q", "-r", "--phrase-file", pf, "-o", "dec", "enc"});
  ASSERT_EQ(dec.status, 0) << dec.err;
  for (const auto& [name, bytes] : plain) {
    SCOPED_TRACE(name + " (" + std::to_string(bytes.size()) + " bytes)");
    const std::string container = read_file(path("enc") / (name + ".enc"));
    EXPECT_EQ(container, corvexan_result(bytes, "e", phrase));
    EXPECT_EQ(read_file(path("dec") / name), bytes);
    EXPECT_EQ(corvexan_result(container, "d", phrase), bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Phrases, SameBytes, ::testing::ValuesIn(kPhrases));

}  // namespace
}  // namespace corvexan::batch_test
