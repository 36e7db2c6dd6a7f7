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

#include "expected_output.hpp"
#include "idea/gcrypt_oracle.hpp"
#include "idea/idea.hpp"
#include "support/layout.hpp"

namespace corvexan::cli {

using expected::working_key;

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
  std::vector<std::uint8_t> padded(static_cast<std::size_t>(test::padded_size(plain.size())), 0);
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
  EXPECT_EQ(container.size(), test::container_size(plain.size()));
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
