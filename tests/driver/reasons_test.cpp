// The line after a failed rename or creation of tempfile.$$$ that says why:
// the system's own words, or its number when it has no words for it; and the
// line after an input that could not be opened.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/reasons.hpp"

namespace corvexan {
namespace {

using Kind = os::Failure::Kind;

// Failures are filled in by hand and handed to the printing functions, and the captured standard
// output must match the expected line exactly, so no file operation has to fail for real. One
// table serves both the rename and the creation tests, with a separate expected line for each. A
// second table, for opening the input, pairs the kind of refusal with the kind of failure beneath
// it.
struct Case {
  const char* label;
  Kind kind;
  const char* text;
  unsigned long code;
  std::string rename_line;
  std::string creation_line;
};

// The last two rows show that a kind has its own sentence only where it fits: not_permitted
// explains a creation but falls back to "error 5" after a rename, and name_exists does the
// reverse. 4294967295 is the largest 32-bit value and would come out as -1 if printed as a signed
// 32-bit number.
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

// The text goes into a fixed array, so a longer one would be cut to fit; an empty one stands for a
// system without words for the code.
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
  // The name is passed in parts, which the name_exists row expects joined as dir/a.enc.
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

// After "Error opening File": each refusal's line, and a failed call's by its kind.
struct OpenCase {
  const char* label;
  InputRefusal::Kind refusal;
  Kind kind;
  const char* text;
  std::string line;
};

// Expected both for a failed call of kind not_permitted and for the not_writable refusal.
const std::string kNotWritable =
    "This run may not open it for update, which e and d need: the input must be writable.\n";

// The failure's kind matters where the refusal is failed; directory_by_look carries not_permitted
// and still gets the directory line. In no_permission the kind's own sentence wins over the
// system's words.
const std::vector<OpenCase> kOpenCases{
    {"missing", InputRefusal::Kind::failed, Kind::no_such_file, "", "There is no such file.\n"},
    {"directory_by_code", InputRefusal::Kind::failed, Kind::is_directory, "",
     "It is a directory, not a file.\n"},
    {"directory_by_look", InputRefusal::Kind::directory, Kind::not_permitted, "",
     "It is a directory, not a file.\n"},
    {"fifo_or_device", InputRefusal::Kind::not_regular, Kind::other, "",
     "It is not a regular file (a FIFO or a device, say).\n"},
    {"no_permission", InputRefusal::Kind::failed, Kind::not_permitted, "Permission denied",
     kNotWritable},
    {"no_write_bit", InputRefusal::Kind::not_writable, Kind::other, "", kNotWritable},
    {"read_only_file_system", InputRefusal::Kind::failed, Kind::read_only_file_system, "",
     "It is on a read-only file system, and e and d open the input for update.\n"},
    {"replaced", InputRefusal::Kind::replaced, Kind::other, "",
     "Its name was given to another file while it was being opened.\n"},
    {"system_words", InputRefusal::Kind::failed, Kind::other, "Too many open files",
     "The system's reason: Too many open files\n"},
    {"system_number", InputRefusal::Kind::failed, Kind::name_too_long, "",
     "The system's reason: error 36\n"},
};

class OpenReason : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenReason, AfterAnOpenError) {
  InputRefusal refusal;
  refusal.kind = GetParam().refusal;
  refusal.why.kind = GetParam().kind;
  (void)std::snprintf(refusal.why.text.data(), refusal.why.text.size(), "%s", GetParam().text);
  // The same code goes into each row, but it shows only in system_number, whose kind has no
  // sentence here and whose text is empty.
  refusal.why.code = 36;
  ::testing::internal::CaptureStdout();
  print_open_reason(refusal);
  (void)std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), GetParam().line);
}

// The labels become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Refusals, OpenReason, ::testing::ValuesIn(kOpenCases),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace corvexan
