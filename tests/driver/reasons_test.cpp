// The line after a failed rename or creation of tempfile.$$$ that says why:
// the system's own words, or its number when it has no words for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/reasons.hpp"

namespace corvexan {
namespace {

using Kind = os::Failure::Kind;

struct Case {
  const char* label;
  Kind kind;
  const char* text;
  unsigned long code;
  std::string rename_line;
  std::string creation_line;
};

const std::vector<Case> kCases{
    {"words", Kind::other, "Input/output error", 5, "The system's reason: Input/output error\n",
     "The system's reason: Input/output error\n"},
    {"no_words", Kind::other, "", 1392, "The system's reason: error 1392\n",
     "The system's reason: error 1392\n"},
    {"no_words_largest_code", Kind::other, "", 4294967295ul,
     "The system's reason: error 4294967295\n", "The system's reason: error 4294967295\n"},
    {"not_permitted_no_words", Kind::not_permitted, "", 5, "The system's reason: error 5\n",
     "The current directory is not writable by this run.\n"},
    {"name_exists", Kind::name_exists, "", 183, "The name dir/a.enc is taken already.\n",
     "The system's reason: error 183\n"},
};

os::Failure failure_of(const Case& c) {
  os::Failure f;
  f.kind = c.kind;
  (void)std::snprintf(f.text.data(), f.text.size(), "%s", c.text);
  f.code = c.code;
  return f;
}

class Reason : public ::testing::TestWithParam<Case> {};

TEST_P(Reason, AfterARename) {
  ::testing::internal::CaptureStdout();
  print_rename_reason(failure_of(GetParam()), {"dir/", "a", ".enc"});
  (void)std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), GetParam().rename_line);
}

TEST_P(Reason, AfterACreation) {
  ::testing::internal::CaptureStdout();
  print_creation_reason(failure_of(GetParam()));
  (void)std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), GetParam().creation_line);
}

INSTANTIATE_TEST_SUITE_P(Failures, Reason, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace corvexan
