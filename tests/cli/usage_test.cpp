// Argument checking: which command lines print which usage text.
#include "expected_output.hpp"
#include "harness.hpp"

namespace corvexan::cli {
namespace {

using expected::kUsageA;
using expected::kUsageB;

struct UsageCase {
  std::vector<std::string> args;
  // Points at one of the shared usage texts instead of copying it, so that string has to outlive
  // the tests.
  const std::string* expected;
};

// Shows a case as its command line in test names and failures.
void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << "corvexan";
  // The quotes keep empty words visible: {"a.txt", "", "e"} shows as corvexan 'a.txt' '' 'e'.
  for (const auto& a : c.args) *os << " '" << a << "'";
}

class Usage : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(Usage, PrintsTextAndTouchesNothing) {
  write_file(path("a.txt"), "plain");
  const RunResult r = run(GetParam().args);
  EXPECT_EQ(r.out, *GetParam().expected);
  EXPECT_EQ(r.err, "");
  // Successful runs exit with 255 too, so the status alone can't show a refusal; the printed text
  // and the directory checks do.
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(files(), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(read_file(path("a.txt")), "plain");
}

// The count of non-empty words is judged before the mode: anything but three gives kUsageA, three
// with an unknown mode gives kUsageB. So {"a.txt", "", "e"} counts as two words and expects
// kUsageA. Modes are matched exactly, by case and letter order: "E" and "we" are refused.
INSTANTIATE_TEST_SUITE_P(CommandLines, Usage,
                         ::testing::Values(UsageCase{{}, &kUsageA}, UsageCase{{"a.txt"}, &kUsageA},
                                           UsageCase{{"a.txt", "e"}, &kUsageA},
                                           UsageCase{{"a.txt", "e", "k", "extra"}, &kUsageA},
                                           // Empty words are not arguments.
                                           UsageCase{{"a.txt", "", "e"}, &kUsageA},
                                           UsageCase{{"", "a.txt", "e", ""}, &kUsageA},
                                           UsageCase{{"a.txt", "E", "k"}, &kUsageB},
                                           UsageCase{{"a.txt", "D", "k"}, &kUsageB},
                                           UsageCase{{"a.txt", "x", "k"}, &kUsageB},
                                           UsageCase{{"a.txt", "we", "k"}, &kUsageB},
                                           UsageCase{{"a.txt", "-e", "k"}, &kUsageB}));

}  // namespace
}  // namespace corvexan::cli
