// The length field's bytes and the whole-container rule that the command
// line's "dw" check and the web build's summary both rest on.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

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

// Every form, with what the fill check may add to it: the fill counts only
// where the last block is in the file (whole, or with bytes after it).
TEST(ContainerVerdict, FormsCountsAndFill) {
  using F = ContainerForm;
  using C = FillCheck;
  struct Case {
    std::uint64_t size;
    std::optional<std::int32_t> length;
    std::optional<bool> fill_zero;
    ContainerVerdict expected;
  };
  const Case cases[] = {
      {0, std::nullopt, std::nullopt, {}},
      {3, std::nullopt, true, {}},
      {4, 0, true, {}},
      {11, 0, true, {}},
      {12, -1, true, {}},
      {1000, -2147483647 - 1, true, {}},
      {12, 0, true, {F::whole, 12, 0, 0, C::zero, 8}},
      {12, 7, false, {F::whole, 12, 0, 0, C::not_zero, 1}},
      {12, 7, std::nullopt, {F::whole, 12, 0, 0, C::not_checked, 1}},
      {1012, 1000, true, {F::whole, 1012, 0, 0, C::zero, 8}},
      {1011, 1000, true, {F::cut, 1012, 1, 0, C::not_checked, 0}},
      {1004, 1000, false, {F::cut, 1012, 8, 0, C::not_checked, 0}},
      {12, 1000, std::nullopt, {F::cut, 1012, 1000, 0, C::not_checked, 0}},
      {1013, 1000, true, {F::extra_bytes, 1012, 0, 1, C::zero, 8}},
      {1020, 1001, false, {F::extra_bytes, 1012, 0, 8, C::not_zero, 7}},
      // A PNG's signature read as a length: 1196314761 bytes announced.
      {5000, 0x474E5089, std::nullopt, {F::cut, 1196314772, 1196309772, 0, C::not_checked, 0}},
      {4 + 8 * 268435456ULL, 2147483647, true, {F::whole, 4 + 8 * 268435456ULL, 0, 0, C::zero, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes announcing " << c.length.value_or(-99));
    const ContainerVerdict v = container_verdict(c.size, c.length, c.fill_zero);
    EXPECT_EQ(v.form, c.expected.form);
    EXPECT_EQ(v.announced_size, c.expected.announced_size);
    EXPECT_EQ(v.missing, c.expected.missing);
    EXPECT_EQ(v.extra, c.expected.extra);
    EXPECT_EQ(v.fill, c.expected.fill);
    EXPECT_EQ(v.fill_bytes, c.expected.fill_bytes);
  }
}

}  // namespace
}  // namespace corvexan
