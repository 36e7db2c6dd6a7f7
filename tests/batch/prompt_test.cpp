// The pass phrase asked on a terminal (a pseudo-terminal here): without echo,
// twice for encrypt, once for decrypt and check --ask.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "batch/harness.hpp"
#include "batch/terminal.hpp"

namespace corvexan::batch_test {
namespace {

using ::testing::HasSubstr;

class Prompt : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    if (kWindowsUnderWine)
      GTEST_SKIP() << "under wine: its console draws with escape sequences of its own "
                      "(WindowsConsole tests the prompt there)";
  }
};

TEST_F(Prompt, EncryptAsksTwiceWithoutEcho) {
  write_file(path("a.txt"), "plain text");
  TerminalRun run({"encrypt", "-q", "a.txt"}, dir_);
  ASSERT_TRUE(run.wait_for("Pass phrase: "));
  run.type("Zq7#kW2x\n");
  ASSERT_TRUE(run.wait_for("Pass phrase again: "));
  run.type("Zq7#kW2x\n");
  EXPECT_EQ(run.finish(), 0) << run.seen();
  EXPECT_EQ(run.seen().find("Zq7#kW2x"), std::string::npos) << "the phrase was echoed";
  EXPECT_EQ(read_file(path("a.txt.enc")), corvexan_result("plain text", "e", "Zq7#kW2x"));
}

// A mistyped confirmation asks again, both times, up to three times; the
// pair that agrees is the phrase.
TEST_F(Prompt, DifferentAnswersAskAgain) {
  write_file(path("a.txt"), "plain text");
  TerminalRun run({"encrypt", "-q", "a.txt"}, dir_);
  ASSERT_TRUE(run.wait_for("Pass phrase: "));
  run.type("one\n");
  ASSERT_TRUE(run.wait_for("Pass phrase again: "));
  run.type("two\n");
  ASSERT_TRUE(run.wait_for("The two pass phrases differ; try again.\r\nPass phrase: "));
  run.type("three\n");
  ASSERT_TRUE(run.wait_for("Pass phrase again: ", 2));
  run.type("three\n");
  EXPECT_EQ(run.finish(), 0) << run.seen();
  EXPECT_EQ(read_file(path("a.txt.enc")), corvexan_result("plain text", "e", "three"));
}

TEST_F(Prompt, DifferentAnswersThreeTimesRefused) {
  write_file(path("a.txt"), "plain text");
  TerminalRun run({"encrypt", "a.txt"}, dir_);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(run.wait_for("Pass phrase: ", attempt));
    run.type("one\n");
    ASSERT_TRUE(run.wait_for("Pass phrase again: ", attempt));
    run.type("two\n");
  }
  EXPECT_EQ(run.finish(), 2);
  EXPECT_THAT(run.seen(), HasSubstr("corvexan-batch: the two pass phrases differ, 3 times\r\n"));
  EXPECT_EQ(run.count("Pass phrase: "), 3);
  EXPECT_EQ(tree(dir_), (std::vector<std::string>{"a.txt"}));
}

TEST_F(Prompt, DecryptAndCheckAskOnce) {
  write_file(path("a.enc"), corvexan_result("secret", "e", "quilt"));
  TerminalRun check({"check", "--ask", "a.enc"}, dir_);
  ASSERT_TRUE(check.wait_for("Pass phrase: "));
  check.type("quilt\n");
  EXPECT_EQ(check.finish(), 0) << check.seen();
  EXPECT_THAT(check.seen(), HasSubstr("a.enc: whole, opens with pass phrase 1"));
  TerminalRun decrypt({"decrypt", "-q", "a.enc"}, dir_);
  ASSERT_TRUE(decrypt.wait_for("Pass phrase: "));
  decrypt.type("quilt\n");
  EXPECT_EQ(decrypt.finish(), 0) << decrypt.seen();
  EXPECT_EQ(read_file(path("a")), "secret");
}

// Interrupted at the prompt: the terminal gets its echo back, and the run
// ends by the signal.
TEST_F(Prompt, InterruptAtPromptRestoresEcho) {
#if CORVEXAN_TSAN
  GTEST_SKIP() << "ThreadSanitizer's signal handling does not end a read of the terminal by the "
                  "signal the handler raises";
#endif
  write_file(path("a.txt"), "x");
  TerminalRun run({"encrypt", "a.txt"}, dir_);
  ASSERT_TRUE(run.wait_for("Pass phrase: "));
  run.type("\x03");  // Ctrl-C
  EXPECT_EQ(run.finish(), 128 + SIGINT);
  EXPECT_TRUE(run.echo_on());
  EXPECT_EQ(tree(dir_), (std::vector<std::string>{"a.txt"}));
}

// The progress line: on standard error when it is a terminal, redrawn in
// place, with files, bytes, speed and the current name shown safely. The
// pause build stops right after its first drawing.
TEST_F(Prompt, ProgressLineOnATerminal) {
  write_file(path("t/na\x1b]0;me"), "x");
  const std::string pf = phrase_file("quilt\n");
  TerminalRun run({"encrypt", "-r", "--phrase-file", pf, "t"}, dir_, pause_binary(),
                  "progress-drawn");
  // Only the first drawing stops it (CORVEXAN_TEST_PAUSE_NTH is 1).
  bool stopped = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!stopped && std::chrono::steady_clock::now() < end) {
    stopped = process_state(run.pid()) == 'T';
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(stopped) << "no progress line was drawn";
  run.take_output();
  // Files done of those found so far, then bytes done of bytes found: how
  // far the job got before the first drawing is not fixed.
  EXPECT_THAT(run.seen(), HasSubstr("\r\x1b[K0/"));
  EXPECT_THAT(run.seen(), HasSubstr(" files  "));
  EXPECT_THAT(run.seen(), HasSubstr(" B/"));
  ASSERT_EQ(kill(run.pid(), SIGCONT), 0);
  EXPECT_EQ(run.finish(), 0) << run.seen();
  EXPECT_THAT(run.seen(), HasSubstr("1 done, 0 skipped, 0 failed"));
  EXPECT_EQ(run.seen().find("\x1b]0;"), std::string::npos)
      << "a name's escape reached the terminal";
}

// Windows: the console prompt of the .exe under wine, whose console draws on
// the pseudo-terminal with escape sequences of its own (a space is a cursor
// move there): what it shows is compared without them and their spaces.
class WindowsConsole : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    if (!kWindowsUnderWine)
      GTEST_SKIP() << "the Windows binary's; the Prompt tests cover this build";
  }

  static std::string shown(const std::string& raw) {
    static const std::regex sequence("\x1b\\[[0-9;?]*[A-Za-z]|[ \r]");
    return std::regex_replace(raw, sequence, "");
  }

  // Waits until `text` shows `times` times (15 s at most).
  static bool shows(TerminalRun& run, const std::string& text, int times) {
    for (int i = 0; i < 300; ++i) {
      run.take_output();
      const std::string now = shown(run.seen());
      int n = 0;
      for (auto at = now.find(text); at != std::string::npos; at = now.find(text, at + 1)) ++n;
      if (n >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(WindowsConsole, EncryptAsksTwiceWithoutEcho) {
  write_file(path("a.txt"), "plain text");
  TerminalRun run({"encrypt", "-q", "a.txt"}, dir_);
  ASSERT_TRUE(shows(run, "Passphrase:", 1)) << run.seen();
  run.type("Zq7#kW2x\r");
  ASSERT_TRUE(shows(run, "Passphraseagain:", 1)) << run.seen();
  run.type("Zq7#kW2x\r");
  EXPECT_EQ(run.finish(), 0) << run.seen();
  EXPECT_EQ(shown(run.seen()).find("Zq7#kW2x"), std::string::npos) << "the phrase was echoed";
  EXPECT_EQ(read_file(path("a.txt.enc")), corvexan_result("plain text", "e", "Zq7#kW2x"));
}

// Typed characters outside ASCII reach the key as UTF-8, as on POSIX.
TEST_F(WindowsConsole, DecryptAsksOnceAndTakesUtf8) {
  const std::string phrase = "\xC3\xA9t\xC3\xA9";  // été
  write_file(path("a.txt.enc"), corvexan_result("plain text", "e", phrase));
  TerminalRun run({"decrypt", "-q", "a.txt.enc"}, dir_);
  ASSERT_TRUE(shows(run, "Passphrase:", 1)) << run.seen();
  run.type(phrase + "\r");
  EXPECT_EQ(run.finish(), 0) << run.seen();
  EXPECT_EQ(read_file(path("a.txt")), "plain text");
}

}  // namespace
}  // namespace corvexan::batch_test
