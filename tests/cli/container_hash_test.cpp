// Same bytes everywhere: the binary under test must write exactly the
// containers the x86-64 build writes, recorded here by their SHA-256, and
// decrypt them back, on every target and cipher path.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "expected_output.hpp"
#include "harness.hpp"
#include "phrases.hpp"
#include "support/container_digests.hpp"
#include "support/sha256.hpp"

namespace corvexan::cli {
namespace {

using test::HashCase;
using test::kHashCases;
using test::plain_bytes;
using test::sha256_hex;

// --- The digest itself ---------------------------------------------------

TEST(Sha256, StandardTestVectors) {
  struct Case {
    std::string input, digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input.size();
}

// Every length around the padding boundaries, against the system's sha256sum.
TEST(Sha256, AgreesWithSha256sum) {
  if (std::system("command -v sha256sum >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "sha256sum is not installed";
  }
  const ScratchDir scratch("corvexan-sha-");
  const fs::path file = scratch.path() / "bytes";
  for (std::size_t n = 0; n <= 130; ++n) {
    const std::string bytes = random_bytes(n, static_cast<unsigned>(n + 1));
    write_file(file, bytes);
    std::FILE* p = popen(("sha256sum '" + file.string() + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char digest[65] = {};
    const std::size_t got = std::fread(digest, 1, 64, p);
    pclose(p);
    ASSERT_EQ(got, 64u);
    EXPECT_EQ(sha256_hex(bytes), std::string(digest, 64)) << n << " bytes";
  }
}

// --- The container table ---------------------------------------------------

// A Windows program takes its arguments as characters and makes the pass
// phrase of them in the console's OEM code page, 437 under wine here: for it,
// each byte of 0x80 and above is typed as the character 437 gives that byte.
std::string as_argument(const std::string& phrase) {
  if (!windows_target()) return phrase;
  const std::map<unsigned char, std::string> cp437{{0x80, "\xC3\x87"},
                                                   {0xA0, "\xC3\xA1"},
                                                   {0xE9, "\xCE\x98"},
                                                   {0xFC, "\xE2\x81\xBF"},
                                                   {0xFF, "\xC2\xA0"}};
  std::string typed;
  for (const char c : phrase) {
    const auto byte = static_cast<unsigned char>(c);
    typed += byte < 0x80 ? std::string(1, c) : cp437.at(byte);
  }
  return typed;
}

class ContainerHashes : public CliTest, public ::testing::WithParamInterface<HashCase> {};

TEST_P(ContainerHashes, EncryptToTheRecordedBytesAndBack) {
  const HashCase& c = GetParam();
  const std::string plain = plain_bytes(c.size);
  const std::string dots = dots_for_words(words_of_plain(c.size));
  write_file(path("plain.bin"), plain);

  const RunResult e = run({"plain.bin", "e", as_argument(c.phrase)});
  EXPECT_EQ(e.out, notice_for(c.phrase) + encoding_line("plain.bin") + dots);
  EXPECT_EQ(e.status, 255);
  EXPECT_EQ(files(), (std::vector<std::string>{"plain.bin", "plain.enc"}));
  const std::string container = read_file(path("plain.enc"));
  EXPECT_EQ(container.size(), container_size(c.size));
  EXPECT_EQ(sha256_hex(container), c.digest);

  const RunResult d = run({"plain.enc", "d", as_argument(c.phrase)});
  EXPECT_EQ(d.out, notice_for(c.phrase) + decoding_line("plain.enc") + dots);
  EXPECT_EQ(d.status, 255);
  EXPECT_EQ(files(), (std::vector<std::string>{"plain.bin", "plain.dec", "plain.enc"}));
  EXPECT_TRUE(read_file(path("plain.dec")) == plain) << "decrypted bytes differ";
}

INSTANTIATE_TEST_SUITE_P(SizesAndPhrases, ContainerHashes, ::testing::ValuesIn(kHashCases));

}  // namespace
}  // namespace corvexan::cli
