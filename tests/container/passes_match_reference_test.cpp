// The chunked passes against the byte-at-a-time reference passes: same
// container bytes, same plain bytes, same progress dots, for sizes around
// block, dot and chunk boundaries and for damaged containers.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "container/container.hpp"
#include "container/pipeline.hpp"
#include "container/reference.hpp"
#include "container/stream.hpp"
#include "container/temp_stream.hpp"

namespace corvexan {
namespace {

using test::File;
using test::file_holding;

std::string contents(std::FILE* f) {
  return test::contents<std::string>(f);
}

std::string random_bytes(std::size_t n, std::mt19937& gen) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

struct Outcome {
  std::string bytes;
  std::string dots;
};

using Pass = void (*)(std::FILE*, std::FILE*, std::span<const uint16, 8>, const std::string&);

Outcome run_pass(Pass pass, const std::string& input, const KeyWords& key) {
  File in = file_holding(input);
  File out(std::tmpfile());
  noisy = 1;
  testing::internal::CaptureStdout();
  pass(in.get(), out.get(), key, input);
  std::fflush(stdout);
  Outcome o{"", testing::internal::GetCapturedStdout()};
  o.bytes = contents(out.get());
  return o;
}

void fast_encrypt(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                  const std::string& input) {
  cipher_file(in, out, key, static_cast<std::int32_t>(input.size()));
}
void reference_encrypt(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                       const std::string& input) {
  reference_cipher_file(in, out, key, static_cast<std::int32_t>(input.size()));
}
void fast_decrypt(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                  const std::string&) {
  decipher_file(in, out, key);
}
void reference_decrypt(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                       const std::string&) {
  reference_decipher_file(in, out, key);
}

void expect_same(const Outcome& fast, const Outcome& reference) {
  EXPECT_EQ(fast.bytes.size(), reference.bytes.size());
  EXPECT_TRUE(fast.bytes == reference.bytes);
  EXPECT_EQ(fast.dots, reference.dots);
}

constexpr KeyWords kKey{0x7175, 0x696c, 0x7400, 0x1234, 0xffff, 0x0000, 0x0001, 0x8000};

TEST(PassesMatchReference, EncryptionAroundBoundaries) {
  std::mt19937 gen(1);
  const std::size_t c = kChunkBytes;
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8},
                        std::size_t{9}, std::size_t{1023}, std::size_t{1024}, std::size_t{2051},
                        c - 9, c - 8, c - 1, c, c + 1, c + 8, 2 * c, 2 * c + 5, 3 * c + 3}) {
    SCOPED_TRACE(n);
    const std::string plain = random_bytes(n, gen);
    const Outcome fast = run_pass(fast_encrypt, plain, kKey);
    expect_same(fast, run_pass(reference_encrypt, plain, kKey));
    expect_same(run_pass(fast_decrypt, fast.bytes, kKey),
                run_pass(reference_decrypt, fast.bytes, kKey));
    EXPECT_TRUE(run_pass(fast_decrypt, fast.bytes, kKey).bytes == plain);
  }
}

// Containers cut anywhere and carrying any length field, including ones that
// end in a partial block after a chunk's worth of whole blocks.
TEST(PassesMatchReference, DamagedContainers) {
  std::mt19937 gen(2);
  const std::size_t c = kChunkBytes;
  std::vector<std::size_t> sizes{0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 12, 13, 14, 15, 17, 19, 27};
  for (std::size_t extra = 0; extra < 8; ++extra) sizes.push_back(4 + c + extra);
  for (std::size_t extra = 0; extra < 8; ++extra) sizes.push_back(4 + 2 * c - 8 + extra);
  for (std::size_t size : sizes) {
    for (std::int64_t length : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-2147483647 - 1},
                                std::int64_t{1}, std::int64_t{3}, std::int64_t{8},
                                static_cast<std::int64_t>(size), std::int64_t{2147483647}}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " length " << length);
      std::string container = random_bytes(size, gen);
      const auto v = static_cast<std::uint32_t>(length);
      for (std::size_t i = 0; i < 4 && i < size; ++i) {
        container[i] = static_cast<char>(v >> (8 * i));
      }
      expect_same(run_pass(fast_decrypt, container, kKey),
                  run_pass(reference_decrypt, container, kKey));
    }
  }
}

TEST(PassesMatchReference, QuietWhenNotNoisy) {
  File in = file_holding("some plain text");
  File out(std::tmpfile());
  noisy = 0;
  testing::internal::CaptureStdout();
  cipher_file(in.get(), out.get(), kKey, 15);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  noisy = 1;
}

}  // namespace
}  // namespace corvexan
