// corvexan-batch.exe under wine: what its own calls of the OS give, where the
// pause build that the other tests stop at does not exist.
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "batch/harness.hpp"

namespace corvexan::batch_test {
namespace {

using ::testing::HasSubstr;

class WindowsBatch : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    if (!kWindowsUnderWine)
      GTEST_SKIP() << "the Windows binary's; the Killed tests cover this build";
    pf_ = phrase_file("quilt\n");
  }

  // The first temporary of a run that shows in `dir`, looked for until it
  // shows or the run ends.
  std::optional<fs::path> temporary_in(const fs::path& dir, test::Spawned& run) {
    for (int i = 0; i < 3000 && run.running(); ++i) {
      for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with(".corvexan-batch-")) return e.path();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  std::string pf_;
};

// A decrypt killed while it writes, wherever the kill lands, leaves the
// input as it was or as its whole result. Its temporary (plain text) is
// readable by no other user; the next run reports it, never takes it as
// input, and wipes it.
TEST_F(WindowsBatch, KilledDecryptLeavesNoOpenPlainTextAndNoInput) {
  const std::string plain = test::random_bytes(std::size_t{64} << 20, 5);
  const std::string container = corvexan_result(plain, "e", "quilt");
  write_file(path("t/f"), container);
  test::Spawned run(
      {batch_binary(), "decrypt", "-q", "--in-place", "-r", "--phrase-file", pf_, "t"}, dir_);
  const std::optional<fs::path> temp = temporary_in(path("t"), run);
  (void)run.kill_hard();
  ASSERT_TRUE(temp.has_value()) << "the run ended before its temporary showed";
  const std::string now = read_file(path("t/f"));
  EXPECT_TRUE(now == container || now == plain) << "t/f is neither the input nor its result";
  if (fs::exists(*temp)) {
    EXPECT_EQ(fs::status(*temp).permissions() & fs::perms::others_all, fs::perms::none);
    const Finished next = batch({"decrypt", "--in-place", "-r", "--phrase-file", pf_, "t"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_THAT(next.err, HasSubstr("never read as input; it was wiped and removed"));
  } else if (now == container) {
    EXPECT_EQ(batch({"decrypt", "-q", "--in-place", "-r", "--phrase-file", pf_, "t"}).status, 0);
  }
  EXPECT_EQ(tree(path("t")), std::vector<std::string>{"f"});
  EXPECT_EQ(read_file(path("t/f")), plain);
}

// -o makes its missing parents in Windows' own forms of a path too: with
// '\\' between the names, and from a drive's root (wine's Z: is /).
TEST_F(WindowsBatch, OutputDirectoryWithBackslashesAndADrive) {
  write_file(path("t/a.txt"), "plain");
  std::string drive_path = "Z:" + path("made/x").string();
  std::replace(drive_path.begin(), drive_path.end(), '/', '\\');
  const std::vector<std::pair<std::string, std::string>> cases{{"new\\a\\b", "new/a/b"},
                                                               {drive_path, "made/x"}};
  for (const auto& [given, made] : cases) {
    SCOPED_TRACE(given);
    const Finished r = batch({"encrypt", "-q", "-r", "--phrase-file", pf_, "-o", given, "t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path(made) / "a.txt.enc"), corvexan_result("plain", "e", "quilt"));
  }
}

}  // namespace
}  // namespace corvexan::batch_test
