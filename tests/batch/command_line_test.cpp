// The command line: help, version, usage errors (exit 2) and the ways a pass
// phrase is given.
#include <sys/stat.h>

#include "batch/harness.hpp"

namespace corvexan::batch_test {
namespace {

using ::testing::HasSubstr;

class CommandLine : public BatchTest {};

TEST_F(CommandLine, HelpAndVersion) {
  const Finished help = batch({"--help"});
  EXPECT_EQ(help.status, 0);
  // Only the usage line is pinned, so the help text can grow; the version below is compared whole
  // and has to change with the program's.
  EXPECT_THAT(help.out,
              HasSubstr("Usage: corvexan-batch encrypt|decrypt|check [options] [--] PATH..."));
  EXPECT_EQ(help.err, "");
  const Finished version = batch({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "corvexan-batch 1.2.0\n");
}

TEST_F(CommandLine, UsageErrorsExitWithTwoAndTouchNothing) {
  write_file(path("a.txt"), "abc");
  // A usable phrase, so that a row passing pf is refused for its options and not for want of a
  // phrase.
  const std::string pf = phrase_file("quilt\n");
  // The rows cover missing arguments, unknown words, values out of range and options that exclude
  // each other; the empty first row is a bare call.
  const std::vector<std::vector<std::string>> cases{
      {},
      {"encrypt"},
      {"shred", "a.txt"},
      {"encrypt", "--bogus", "a.txt"},
      {"encrypt", "-j", "0", "--phrase-file", pf, "a.txt"},
      {"encrypt", "-j", "9", "--phrase-file", pf, "a.txt"},
      {"encrypt", "-j"},
      {"encrypt", "--encoding", "latin1", "--phrase-file", pf, "a.txt"},
      {"encrypt", "--in-place", "-o", "out", "--phrase-file", pf, "a.txt"},
      {"encrypt", "--in-place", "--suffix", "--phrase-file", pf, "a.txt"},
      {"check", "-o", "out", "a.txt"},
      {"check", "--in-place", "a.txt"},
      {"encrypt", "--phrase-file", pf, "--phrase-fd", "0", "a.txt"},
      {"encrypt", "--ask", "a.txt"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Finished r = batch(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("Try 'corvexan-batch --help'."));
    EXPECT_EQ(r.out, "");
  }
  // The phrase file is not in this list, so phrase_file must put it where tree(dir_) does not
  // report it.
  EXPECT_EQ(tree(dir_), (std::vector<std::string>{"a.txt"}));
}

// The phrase's line end is not part of it, "\r\n" neither; standard input and
// an inherited descriptor give it the same way.
TEST_F(CommandLine, PhraseFromFileStdinAndDescriptor) {
  const std::string plain = test::random_bytes(3000, 9);
  // A line end left on the phrase would show here: "quilt" and a carriage return are 6 bytes,
  // within the 8 that make the key, so the output would differ.
  const std::string expected = corvexan_result(plain, "e", "quilt");
  struct Case {
    std::string name;
    std::string command;  // run by sh, $1 the binary
  };
  // The second line must play no part in the key; only the first is the phrase.
  const std::string crlf = phrase_file("quilt\r\nsecond line\n");
  const std::string bare = phrase_file("quilt");
  const std::vector<Case> cases{
      {"crlf file", "\"$1\" encrypt -q --phrase-file '" + crlf + "' a.txt"},
      {"no line end", "\"$1\" encrypt -q --phrase-file '" + bare + "' a.txt"},
      {"stdin", "printf 'quilt\\n' | \"$1\" encrypt -q --phrase-file - a.txt"},
      {"descriptor", "\"$1\" encrypt -q --phrase-fd 3 a.txt 3<'" + crlf + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Windows programs inherit no descriptor beyond the standard three.
    if (kWindowsUnderWine && c.name == "descriptor") continue;
    write_file(path("a.txt"), plain);
    const Finished r = shell(c.command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("a.txt.enc")), expected);
    // Removed so that the next case cannot pass on the result of this one.
    std::filesystem::remove(path("a.txt.enc"));
  }
}

TEST_F(CommandLine, EmptyPhraseRefused) {
  write_file(path("a.txt"), "abc");
  // Each of these is empty once its line end is cut off, and has to be refused rather than used as
  // an empty key.
  for (const std::string& contents : {std::string(""), std::string("\n"), std::string("\r\n")}) {
    const Finished r = batch({"encrypt", "--phrase-file", phrase_file(contents), "a.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("empty"));
  }
  EXPECT_EQ(tree(dir_), (std::vector<std::string>{"a.txt"}));
}

// Without a terminal there is nobody to ask: refused, nothing touched.
TEST_F(CommandLine, NoTerminalToAsk) {
  write_file(path("a.txt"), "abc");
  // setsid() puts the process that calls it in a session without a controlling terminal; otherwise
  // a run from a terminal could stop at the prompt.
  const Finished r = batch({"encrypt", "a.txt"}, [] { return setsid() >= 0; });
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("no terminal to ask the pass phrase on"));
}

// A long phrase keys with its first 8 bytes, with corvexan's notice on stderr.
TEST_F(CommandLine, LongPhraseNotice) {
  write_file(path("a.txt"), "some text");
  // Nine bytes make the shortest phrase over the limit. -q leaves the notice in place, and the run
  // still succeeds with the key of "12345678".
  const Finished r = batch({"encrypt", "-q", "--phrase-file", phrase_file("123456789\n"), "a.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "\nONLY first *8* characters of key used!!!\n");
  EXPECT_EQ(read_file(path("a.txt.enc")), corvexan_result("some text", "e", "12345678"));
}

// The code pages turn typed characters into the bytes DOS keyed with.
TEST_F(CommandLine, Encodings) {
  struct Case {
    std::string encoding;
    std::string typed;  // UTF-8
    std::string bytes;  // what corvexan is given
  };
  // The typed form goes to the batch program and the bytes to corvexan, and both outputs must
  // match. In the first cp437 row 8 bytes of UTF-8 shrink to 6: C3 BC becomes 81 and C3 9F becomes
  // E1. The utf-8 row passes through unchanged.
  const std::vector<Case> cases{
      {"utf-8", "schl\xC3\xBC", "schl\xC3\xBC"},
      {"cp437", "schl\xC3\xBC\xC3\x9F", "schl\x81\xE1"},
      {"cp850", "\xC3\xB8\xC3\x98", "\x9B\x9D"},
      {"cp437", "\xE2\x96\x91\xC2\xA0", "\xB0\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding + " " + c.typed);
    write_file(path("a.txt"), "plain");
    const Finished r = batch({"encrypt", "-q", "--encoding", c.encoding, "--phrase-file",
                              phrase_file(c.typed), "a.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("a.txt.enc")), corvexan_result("plain", "e", c.bytes));
    std::filesystem::remove(path("a.txt.enc"));
  }
  // The euro sign has no place in code page 437, so the phrase is refused instead of being keyed
  // with a substitute.
  const Finished missing = batch(
      {"encrypt", "--encoding", "cp437", "--phrase-file", phrase_file("\xE2\x82\xAC"), "a.txt"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_THAT(missing.err, HasSubstr("no byte for"));
}

}  // namespace
}  // namespace corvexan::batch_test
