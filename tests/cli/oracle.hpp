// Expected containers for command-line tests, worked out independently of
// the program: the working key from the pass-phrase rule, and the blocks from
// libgcrypt's standard IDEA (when it is available). Also a byte comparison
// that stays readable for large files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "idea/gcrypt_oracle.hpp"
#include "idea/idea.hpp"

namespace corvexan::cli {

// Key words k_i = (c_i << 8) | c_{i-1}, k_0 = c_0 << 8 over the first 8
// characters, then the working key k1..k5, k6^k1, k7^k2, k0^k3.
constexpr KeyWords working_key(std::string_view phrase) {
  KeyWords k{};
  for (std::size_t i = 0; i < 8 && i < phrase.size(); ++i) {
    const auto high = static_cast<uint16>(static_cast<unsigned char>(phrase[i]) << 8);
    k[i] = i == 0 ? high : static_cast<uint16>(high | (k[i - 1] >> 8));
  }
  return {k[1],
          k[2],
          k[3],
          k[4],
          k[5],
          static_cast<uint16>(k[6] ^ k[1]),
          static_cast<uint16>(k[7] ^ k[2]),
          static_cast<uint16>(k[0] ^ k[3])};
}

// Worked out by hand: q=71 u=75 i=69 l=6C t=74.
static_assert(working_key("quilt") ==
              KeyWords{0x7571, 0x6975, 0x6C69, 0x746C, 0x0000, 0x7571, 0x6975, 0x1D69});

// A 32-bit value as 4 bytes, low byte first.
inline std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
inline std::string le32(std::int32_t v) {
  return le32(static_cast<std::uint32_t>(v));
}

#if CORVEXAN_HAVE_GCRYPT

// The container of `plain`: length field, then standard IDEA-ECB of the plain
// bytes zero-filled to floor(n / 8) + 1 blocks, each word's two bytes swapped.
inline std::string gcrypt_container(std::string_view plain, const KeyWords& key) {
  std::vector<std::uint8_t> padded((plain.size() / 8 + 1) * 8, 0);
  for (std::size_t i = 0; i < plain.size(); ++i) padded[i] = static_cast<std::uint8_t>(plain[i]);
  oracle::GcryptIdea idea(key);
  const std::vector<std::uint8_t> blocks = idea.encrypt(padded);
  std::string out = le32(static_cast<std::uint32_t>(plain.size()));
  for (std::size_t i = 0; i < blocks.size(); i += 2) {
    out.push_back(static_cast<char>(blocks[i + 1]));
    out.push_back(static_cast<char>(blocks[i]));
  }
  return out;
}

#endif  // CORVEXAN_HAVE_GCRYPT

// Byte-for-byte equality that reports only the sizes and the first
// difference, so large files do not flood the log.
inline ::testing::AssertionResult same_bytes(const std::string& actual,
                                             const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at byte " << i;
}

// Checks that `container` is the container of `plain` under `key`: its size
// and length field always, its blocks against libgcrypt when available (the
// test is then marked skipped, its other checks still run).
inline void expect_container_of(const std::string& container, std::string_view plain,
                                const KeyWords& key) {
  EXPECT_EQ(container.size(), 4 + 8 * (plain.size() / 8 + 1));
  EXPECT_EQ(container.substr(0, 4), le32(static_cast<std::uint32_t>(plain.size())));
#if CORVEXAN_HAVE_GCRYPT
  EXPECT_TRUE(same_bytes(container, gcrypt_container(plain, key)))
      << "blocks differ from libgcrypt's IDEA";
#else
  (void)key;
  GTEST_SKIP() << oracle::kNoGcrypt;
#endif
}

}  // namespace corvexan::cli
