// Key preparation: the pass phrase packed into key words, rotated and XORed
// with the saved copy. Expected working keys are worked out by hand: with
// k0 = c0 << 8, ki = ci << 8 | c(i-1) (0 beyond the phrase), the working key
// is k1, k2, k3, k4, k5, k6^k1, k7^k2, k0^k3.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/keyprep.hpp"

namespace corvexan {
namespace {

struct Prepared {
  KeyWords key{};
  bool long_key = false;  // the caller is to print the long-key notice
};

Prepared prepare(const std::string& phrase) {
  Prepared p;
  p.key.fill(0xAAAA);  // leftovers must not leak into the result
  p.long_key = pre_pass_adjust(p.key, phrase.c_str());
  return p;
}

struct Case {
  const char* phrase;
  KeyWords working;
};

const std::vector<Case> kCases{
    // "a": 0x6100, then zeros; only k0^k3 is non-zero.
    {"a", {0, 0, 0, 0, 0, 0, 0, 0x6100}},
    // k0 = 6100, k1 = 6261.
    {"ab", {0x6261, 0, 0, 0, 0, 0x6261, 0, 0x6100}},
    // k2 = 6362.
    {"abc", {0x6261, 0x6362, 0, 0, 0, 0x6261, 0x6362, 0x6100}},
    // k3 = 6463; k0^k3 = 6100^6463.
    {"abcd", {0x6261, 0x6362, 0x6463, 0, 0, 0x6261, 0x6362, 0x0563}},
    // k0..k4 = 7100 7571 6975 6C69 746C.
    {"quilt", {0x7571, 0x6975, 0x6C69, 0x746C, 0, 0x7571, 0x6975, 0x1D69}},
    // k4 = 6564, k5 = 6665, k6 = 6766; k7 = 0 so word 6 is k2.
    {"abcdefg", {0x6261, 0x6362, 0x6463, 0x6564, 0x6665, 0x0507, 0x6362, 0x0563}},
    // k7 = 6867: 6766^6261 = 0507, 6867^6362 = 0B05.
    {"abcdefgh", {0x6261, 0x6362, 0x6463, 0x6564, 0x6665, 0x0507, 0x0B05, 0x0563}},
    // k0 = FF00, k1 = 80FF, k2 = 7A80: no sign extension into the other byte.
    {"\xff\x80z", {0x80FF, 0x7A80, 0, 0, 0, 0x80FF, 0x7A80, 0xFF00}},
    // k0 = 8000, k1 = FE80, k2 = FFFE, k3 = 81FF.
    {"\x80\xfe\xff\x81", {0xFE80, 0xFFFE, 0x81FF, 0, 0, 0xFE80, 0xFFFE, 0x01FF}},
};

TEST(KeyPreparation, WorkingKeysWorkedOutByHand) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.phrase);
    const Prepared p = prepare(c.phrase);
    EXPECT_EQ(p.key, c.working);
    EXPECT_FALSE(p.long_key) << "no notice up to 8 characters";
  }
}

TEST(KeyPreparation, LongPhraseIsCutToEightWithNotice) {
  const Prepared eight = prepare("abcdefgh");
  for (const std::string phrase : {"abcdefghi", "abcdefghZ", "abcdefgh\xff", "abcdefgh_and_more"}) {
    SCOPED_TRACE(phrase);
    const Prepared p = prepare(phrase);
    EXPECT_TRUE(p.long_key);
    EXPECT_EQ(p.key, eight.key);
  }
}

TEST(KeyPreparation, SamePhraseSameKey) {
  EXPECT_EQ(prepare("quilt").key, prepare("quilt").key);
  EXPECT_NE(prepare("quilt").key, prepare("quilu").key);
}

struct Packed {
  KeyWords key{};
  KeyWords origkey{};
  bool long_key = false;
};

Packed pack(const std::string& phrase) {
  Packed p;
  p.key.fill(0xAAAA);
  p.origkey.fill(0x5555);
  p.long_key = getuserkeyfromargv(p.key, p.origkey, phrase.c_str());
  return p;
}

TEST(KeyPacking, EachCharacterInTheHighByteThePreviousInTheLow) {
  struct PackCase {
    const char* phrase;
    KeyWords key;
    bool long_key;
  };
  const PackCase cases[] = {
      {"a", {0x6100, 0, 0, 0, 0, 0, 0, 0}, false},
      {"quilt", {0x7100, 0x7571, 0x6975, 0x6C69, 0x746C, 0, 0, 0}, false},
      {"\xff\x80z", {0xFF00, 0x80FF, 0x7A80, 0, 0, 0, 0, 0}, false},
      {"abcdefgh", {0x6100, 0x6261, 0x6362, 0x6463, 0x6564, 0x6665, 0x6766, 0x6867}, false},
      {"abcdefghi", {0x6100, 0x6261, 0x6362, 0x6463, 0x6564, 0x6665, 0x6766, 0x6867}, true},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.phrase);
    const Packed p = pack(c.phrase);
    EXPECT_EQ(p.key, c.key);
    EXPECT_EQ(p.long_key, c.long_key);
  }
}

// The saved copy starts at the low byte of key word 0, which is always 0, so
// the bounded copy yields 8 zero bytes: words 0..3. Words 4..7 are not part
// of those 8 bytes and stay as they were.
TEST(KeyPacking, SavedCopyIsAlwaysFourZeroWords) {
  for (const std::string phrase : {"a", "quilt", "\xff\x80z", "abcdefgh", "abcdefghijk"}) {
    SCOPED_TRACE(phrase);
    const Packed p = pack(phrase);
    EXPECT_EQ(p.origkey, (KeyWords{0, 0, 0, 0, 0x5555, 0x5555, 0x5555, 0x5555}));
  }
}

}  // namespace
}  // namespace corvexan
