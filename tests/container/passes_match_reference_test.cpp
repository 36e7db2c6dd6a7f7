// The chunked passes against the byte-at-a-time reference passes: same
// container bytes, same plain bytes, same progress dots, for sizes around
// block, dot and chunk boundaries and for damaged containers.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "container/capture.hpp"
#include "container/container.hpp"
#include "container/forced_passes.hpp"
#include "container/pipeline.hpp"
#include "container/temp_stream.hpp"
#include "driver/cipher_file.hpp"
#include "driver/reference.hpp"
#include "driver/stream.hpp"
#include "support/random_bytes.hpp"

namespace corvexan {
namespace {

using test::File;
using test::file_holding;
using test::random_bytes;

using Outcome = test::Captured<std::string>;

using Pass = void (*)(std::FILE*, std::FILE*, std::span<const uint16, 8>, const std::string&);

Outcome run_pass(Pass pass, const std::string& input, const KeyWords& key) {
  File in = file_holding(input);
  return test::capture(in.get(), [&](std::FILE* i, std::FILE* o) { pass(i, o, key, input); });
}

void fast_encrypt(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                  const std::string& input) {
  test::forced_cipher_file(in, out, key, static_cast<std::int32_t>(input.size()));
}
void reference_encrypt(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                       const std::string& input) {
  reference_cipher_file(in, out, key, static_cast<std::int32_t>(input.size()));
}
void fast_decrypt(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                  const std::string&) {
  test::forced_decipher_file(in, out, key);
}
void reference_decrypt(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                       const std::string&) {
  reference_decipher_file(in, out, key);
}

void expect_same(const Outcome& fast, const Outcome& reference) {
  EXPECT_EQ(fast.bytes.size(), reference.bytes.size());
  EXPECT_TRUE(fast.bytes == reference.bytes);
  EXPECT_EQ(fast.printed, reference.printed);
}

constexpr KeyWords kKey{0x7175, 0x696c, 0x7400, 0x1234, 0xffff, 0x0000, 0x0001, 0x8000};

// Cipher thread counts the passes are forced to; 0 is the measured count.
constexpr std::array<unsigned, 5> kWorkerCounts{0, 1, 2, 3, 7};

using test::ForcedWorkers;

// The reference outcome once, then the fast pass under each thread count.
void expect_same_under_every_count(Pass fast, Pass reference, const std::string& input) {
  const Outcome expected = run_pass(reference, input, kKey);
  for (const unsigned workers : kWorkerCounts) {
    SCOPED_TRACE(testing::Message() << workers << " cipher threads");
    const ForcedWorkers forced(workers);
    expect_same(run_pass(fast, input, kKey), expected);
  }
}

// Sizes around block, dot, chunk and thread-count boundaries, and long enough
// that every slot of the largest count is used more than once.
std::vector<std::size_t> boundary_sizes() {
  const std::size_t c = kChunkBytes;
  std::vector<std::size_t> sizes{
      0,         1,         7,         8,         9,         1023,
      1024,      2051,      65535,     65536,     65537,     3 * 65536 + 5,
      c - 9,     c - 8,     c - 1,     c,         c + 1,     c + 8,
      2 * c,     2 * c + 5, 3 * c + 3, 4 * c - 1, 6 * c + 7, 7 * c,
      14 * c + 9};
  return sizes;
}

TEST(PassesMatchReference, BothDirectionsAroundBoundaries) {
  std::mt19937 gen(1);
  for (const std::size_t n : boundary_sizes()) {
    SCOPED_TRACE(n);
    const std::string plain = random_bytes(n, gen);
    expect_same_under_every_count(fast_encrypt, reference_encrypt, plain);
    const std::string container = run_pass(reference_encrypt, plain, kKey).bytes;
    expect_same_under_every_count(fast_decrypt, reference_decrypt, container);
    EXPECT_TRUE(run_pass(fast_decrypt, container, kKey).bytes == plain);
  }
}

std::string with_length_field(std::string container, std::int64_t length) {
  const auto v = static_cast<std::uint32_t>(length);
  for (std::size_t i = 0; i < 4 && i < container.size(); ++i) {
    container[i] = static_cast<char>(v >> (8 * i));
  }
  return container;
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
      const std::string container = with_length_field(random_bytes(size, gen), length);
      expect_same(run_pass(fast_decrypt, container, kKey),
                  run_pass(reference_decrypt, container, kKey));
    }
  }
}

// The same rules when the chunks are ciphered on several threads: partial
// blocks after one or several chunks, a lone byte or none after a chunk
// boundary, and lengths ending in every chunk or beyond the data.
TEST(PassesMatchReference, DamagedContainersOnEveryThreadCount) {
  std::mt19937 gen(3);
  const std::size_t c = kChunkBytes;
  for (const std::size_t whole : {c, 3 * c}) {
    for (const std::size_t extra : {0u, 1u, 3u, 7u, 9u}) {
      const std::size_t size = 4 + whole + extra;
      for (const std::int64_t length : {static_cast<std::int64_t>(size), std::int64_t{2147483647},
                                        static_cast<std::int64_t>(whole - 5)}) {
        SCOPED_TRACE(testing::Message() << "size " << size << " length " << length);
        const std::string container = with_length_field(random_bytes(size, gen), length);
        expect_same_under_every_count(fast_decrypt, reference_decrypt, container);
      }
    }
  }
}

// A file that grew or shrank after its size was taken: the length field is
// the size at the start, the blocks are whatever the stream delivers.
TEST(PassesMatchReference, LengthFieldAndStreamDisagree) {
  std::mt19937 gen(5);
  const std::size_t c = kChunkBytes;
  const std::size_t sizes[][2] = {{10, 3 * c + 1}, {3 * c + 1, 10}, {c, 2 * c + 7}, {5 * c, 2 * c}};
  for (const auto& [announced, delivered] : sizes) {
    SCOPED_TRACE(testing::Message() << announced << " announced, " << delivered << " delivered");
    const std::string plain = random_bytes(delivered, gen);
    const auto length = static_cast<std::int32_t>(announced);
    const auto encrypt = [&](auto pass) {
      File in = file_holding(plain);
      return test::capture(in.get(), [&](std::FILE* i, std::FILE* o) { pass(i, o, kKey, length); });
    };
    const Outcome expected = encrypt(reference_cipher_file);
    for (const unsigned workers : kWorkerCounts) {
      SCOPED_TRACE(testing::Message() << workers << " cipher threads");
      const ForcedWorkers forced(workers);
      const Outcome fast = encrypt([](std::FILE* i, std::FILE* o, std::span<const uint16, 8> k,
                                      std::int32_t n) { test::forced_cipher_file(i, o, k, n); });
      expect_same(fast, expected);
    }
  }
}

#ifndef _WIN32  // Windows has no memory streams
// A stream with no file behind it has no known size, so even a small input
// runs on the threads.
TEST(PassesMatchReference, StreamsWithoutAFile) {
  std::mt19937 gen(4);
  for (const std::size_t n :
       {std::size_t{0}, std::size_t{9}, std::size_t{4096}, kChunkBytes - 3, 2 * kChunkBytes + 11}) {
    SCOPED_TRACE(n);
    std::string plain = random_bytes(n, gen);
    plain.push_back('\0');  // fmemopen wants a non-empty buffer
    File in(fmemopen(plain.data(), n, "rb"));
    ASSERT_TRUE(in);
    plain.pop_back();
    for (const unsigned workers : kWorkerCounts) {
      SCOPED_TRACE(testing::Message() << workers << " cipher threads");
      const ForcedWorkers forced(workers);
      std::rewind(in.get());
      const Outcome fast = test::capture(in.get(), [&](std::FILE* i, std::FILE* o) {
        test::forced_cipher_file(i, o, kKey, static_cast<std::int32_t>(n));
      });
      expect_same(fast, run_pass(reference_encrypt, plain, kKey));
    }
  }
}
#endif

TEST(PassesMatchReference, QuietWhenNotNoisy) {
  File in = file_holding("some plain text");
  const Outcome quiet = test::capture(
      in.get(), [](std::FILE* i, std::FILE* o) { cipher_file(i, o, kKey, 15); }, false);
  EXPECT_EQ(quiet.printed, "");
}

}  // namespace
}  // namespace corvexan
