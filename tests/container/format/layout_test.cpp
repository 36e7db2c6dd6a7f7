// The length field's bytes and the whole-container rule that the command
// line's "dw" check and the web build's summary both rest on.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "container/layout.hpp"

namespace corvexan {
namespace {

TEST(LengthField, LittleEndianSignedBothWays) {
  struct Case {
    std::int32_t length;
    std::array<std::uint8_t, 4> bytes;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0}},
      {1000, {0xE8, 0x03, 0, 0}},
      {2147483647, {0xFF, 0xFF, 0xFF, 0x7F}},
      {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {-2147483647 - 1, {0, 0, 0, 0x80}},
      {0x12345678, {0x78, 0x56, 0x34, 0x12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(encode_length_field(c.length), c.bytes);
    EXPECT_EQ(decode_length_field(c.bytes), c.length);
  }
}

TEST(WholeContainer, SizeMatchesTheAnnouncedBlocks) {
  struct Case {
    std::uint64_t size;
    std::int64_t length;
    bool whole;
  };
  const Case cases[] = {
      {12, 0, true},   {12, 7, true},
      {20, 8, true},   {20, 15, true},
      {20, 7, false},  {13, 0, false},
      {11, 0, false},  {4, 0, false},
      {12, -1, false}, {12, -7, false},
      {4, -1, false},  {4, -8, false},
      {20, -9, false}, {4 + 8 * 268435456ULL, 2147483647, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes announcing " << c.length);
    EXPECT_EQ(whole_container(c.size, c.length), c.whole);
  }
}

}  // namespace
}  // namespace corvexan
