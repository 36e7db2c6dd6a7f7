// Names in messages: as given into a pipe or a file; on a terminal each
// control character shown as '?', as ls shows them.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/print_named.hpp"

namespace corvexan {
namespace {

struct Case {
  const char* label;
  std::string name;
  std::string on_terminal;
};

const std::vector<Case> kCases{
    {"plain", "report.txt", "report.txt"},
    {"escape_sequence", "a\x1b]0;title\x07.txt", "a?]0;title?.txt"},
    {"newline_tab_return", "a\nb\tc\rd", "a?b?c?d"},
    {"delete", "a\x7f.txt", "a?.txt"},
    {"utf8_kept", "\xc3\xa9t\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9.txt"},
    {"utf8_c1_controls",
     "a\xc2\x80"
     "b\xc2\x9b"
     "c\xc2\x9f.txt",
     "a?b?c?.txt"},
    {"c2_before_delete", "\xc2\xa0\xc2\x7f", "\xc2\xa0\xc2?"},
    {"latin1_c1_bytes",
     "a\x9b"
     "b\x80\x9f\xa0\xe9.txt",
     "a?b??\xa0\xe9.txt"},
    // One invalid sequence makes the whole name bytes: C2 9B then counts as
    // a byte 0x9B after a byte 0xC2.
    {"invalid_utf8_elsewhere", "\xc2\x9b\xff", "\xc2?\xff"},
    {"overlong_is_not_utf8", "\xc0\x80\x85", "\xc0??"},
    {"truncated_sequence", "\xe2\x82", "\xe2?"},
    {"empty", "", ""},
};

class NamePrinted : public ::testing::TestWithParam<Case> {};

std::string printed(bool terminal, std::initializer_list<std::string_view> parts) {
  ::testing::internal::CaptureStdout();
  print_named_to(stdout, terminal, "<%s>\n", parts);
  (void)std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

TEST_P(NamePrinted, OnATerminalControlsBecomeQuestionMarks) {
  EXPECT_EQ(printed(true, {GetParam().name}), "<" + GetParam().on_terminal + ">\n");
}

TEST_P(NamePrinted, ElsewhereAsGiven) {
  EXPECT_EQ(printed(false, {GetParam().name}), "<" + GetParam().name + ">\n");
}

INSTANTIATE_TEST_SUITE_P(Names, NamePrinted, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.label); });

// A name in parts is judged whole: one part that is not UTF-8 makes every
// part's bytes 0x80 to 0x9F controls.
TEST(NamePrintedInParts, ValidityIsTheWholeName) {
  EXPECT_EQ(printed(true, {"d\x1b/", "\xc2\x85", ".enc"}), "<d?/?.enc>\n");
  EXPECT_EQ(printed(true, {"\xff/", "\xc2\x85", ".enc"}), "<\xff/\xc2?.enc>\n");
}

TEST(NameFormatted, CutToTheBufferAndTerminated) {
  std::array<char, 8> buffer{};
  const std::size_t n = format_named(buffer, "[%s]", "abcdefghij");
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(std::string(buffer.data()), "[abcdef");
}

}  // namespace
}  // namespace corvexan
