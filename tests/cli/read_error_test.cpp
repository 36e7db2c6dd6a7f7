// A disk that fails mid-file: a read that fails is fatal, never the end of
// the input. The run stops with its message, the input stays as it was (in
// overwrite mode too: the wipe never runs), and nothing takes a final name.
// Runs a build whose input reads fail with EIO from a given offset on.
#include <algorithm>

#include "expected_output.hpp"
#include "harness.hpp"

namespace corvexan::cli {
namespace {

using expected::kFatalRead;
using expected::kTemp;
const std::string kKey = "pass1234";

struct ReadErrorCase {
  const char* name;
  std::size_t plain_bytes;
  const char* mode;
  unsigned long long fault_at;  // offset in the input file
};

void PrintTo(const ReadErrorCase& c, std::ostream* os) {
  *os << c.name;
}

RunOptions failing_at(unsigned long long offset) {
  RunOptions options;
  options.read_fault_at = offset;
  return options;
}

class ReadError : public CliTest, public ::testing::WithParamInterface<ReadErrorCase> {
 protected:
  // The file the run is given: the plain file, or its container for d/dw.
  std::string prepare_input(const ReadErrorCase& c) {
    write_file(path("a.txt"), random_bytes(c.plain_bytes, 5));
    if (c.mode[0] != 'd') return "a.txt";
    EXPECT_EQ(run({"a.txt", "e", kKey}).status, 255);
    return "a.enc";
  }
};

TEST_P(ReadError, IsFatalAndLosesNothing) {
  const ReadErrorCase& c = GetParam();
  const std::string input = prepare_input(c);
  const std::string before = read_file(path(input));
  const std::vector<std::string> left_before = files();

  const RunResult r = run({input, c.mode, kKey}, failing_at(c.fault_at));

  const std::string head = c.mode[0] == 'd' ? decoding_line(input) : encoding_line(input);
  ASSERT_GE(r.out.size(), head.size() + kFatalRead.size()) << r.out;
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_EQ(r.out.substr(r.out.size() - kFatalRead.size()), kFatalRead);
  const std::string dots =
      r.out.substr(head.size(), r.out.size() - head.size() - kFatalRead.size());
  EXPECT_EQ(dots.find_first_not_of('.'), std::string::npos) << dots;
  // No more dots than the bytes read before the fault account for.
  EXPECT_LE(dots.size(), c.fault_at / 512 + 1);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(read_file(path(input)) == before) << "the input must survive a failed read";
  std::vector<std::string> with_temp = left_before;
  with_temp.push_back(kTemp);
  std::sort(with_temp.begin(), with_temp.end());
  EXPECT_EQ(files(), with_temp) << "nothing placed, the partial result left in " << kTemp;
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(
    Faults, ReadError,
    ::testing::Values(
        // Within one chunk: the pass runs in one thread.
        ReadErrorCase{"Encrypt", 100000, "e", 70001},
        ReadErrorCase{"EncryptAtFirstByte", 100000, "e", 0},
        ReadErrorCase{"Overwrite", 100000, "ew", 4096}, ReadErrorCase{"Decrypt", 100000, "d", 5000},
        ReadErrorCase{"DecryptInLengthField", 100000, "d", 2},
        ReadErrorCase{"DecryptOverwrite", 100000, "dw", 99999},
        // Several chunks: the pass runs on several threads.
        ReadErrorCase{"LargeEncrypt", 5 * kMiB + 3, "e", 3 * kMiB + 5},
        ReadErrorCase{"LargeEncryptAtChunk", 5 * kMiB + 3, "e", 2 * kMiB},
        ReadErrorCase{"LargeEncryptAtFirstByte", 5 * kMiB + 3, "e", 0},
        ReadErrorCase{"LargeOverwrite", 5 * kMiB + 3, "ew", kMiB + 1},
        ReadErrorCase{"LargeDecrypt", 5 * kMiB + 3, "d", 2 * kMiB + 1},
        ReadErrorCase{"LargeDecryptInLengthField", 5 * kMiB + 3, "d", 3},
        ReadErrorCase{"LargeDecryptOverwrite", 5 * kMiB + 3, "dw", 4 * kMiB + 4}),
    [](const auto& p) { return std::string(p.param.name); });

// The failing build is otherwise the program itself: with the fault past the
// end it gives the same results as the normal build.
TEST_F(CliTest, ReadFaultPastTheEndChangesNothing) {
  for (const std::size_t n : {std::size_t{1000}, 3 * kMiB + 9}) {
    SCOPED_TRACE(n);
    const std::string plain = random_bytes(n, 6);
    write_file(path("a.txt"), plain);
    ASSERT_EQ(run({"a.txt", "e", kKey}).status, 255);
    const std::string expected_container = read_file(path("a.enc"));
    fs::remove(path("a.enc"));
    const RunResult e = run({"a.txt", "e", kKey}, failing_at(n + 1));
    EXPECT_EQ(e.out, encoding_line("a.txt") + dots_for_words(words_of_plain(n)));
    EXPECT_TRUE(read_file(path("a.enc")) == expected_container);
    fs::remove(path("a.txt"));
    const RunResult d = run({"a.enc", "d", kKey}, failing_at(container_size(n) + 1));
    EXPECT_EQ(d.err, "");
    EXPECT_TRUE(read_file(path("a.dec")) == plain);
    EXPECT_EQ(files(), (std::vector<std::string>{"a.dec", "a.enc"}));
    fs::remove(path("a.dec"));
    fs::remove(path("a.enc"));
  }
}

}  // namespace
}  // namespace corvexan::cli
