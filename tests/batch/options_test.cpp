// Options as people type them: values given with '=', joined to their
// letter or as the next word, bundled letters, "--" before paths; -o with
// missing parents; the phrase never taken from the command line.
#include <sys/stat.h>

#include <fstream>

#include "batch/harness.hpp"

namespace corvexan::batch_test {
namespace {

using ::testing::HasSubstr;
using Names = std::vector<std::string>;

class Options : public BatchTest {};

// Each way of writing the same run gives the same results, and nothing on
// standard error (-q in every form).
TEST_F(Options, SpellingsOfOneRun) {
  const std::string pf = phrase_file("quilt\n");
  const std::string container = corvexan_result("a", "e", "quilt");
  const std::vector<std::vector<std::string>> cases{
      {"encrypt", "-r", "-q", "-o", "out", "--phrase-file", pf, "t"},
      {"encrypt", "-rq", "--output=out", "--phrase-file=" + pf, "t"},
      {"encrypt", "-rqoout", "--phrase-file", pf, "t"},
      {"encrypt", "-qr", "-oout", "-j8", "--phrase-file", pf, "--", "t"},
      {"encrypt", "--recursive", "--quiet", "--output", "out", "--jobs=2", "--phrase-file", pf,
       "t"},
      {"-rq", "encrypt", "--phrase-file", pf, "-o", "out", "t"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    std::filesystem::remove_all(path("out"));
    write_file(path("t/a"), "a");
    const Finished r = batch(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tree(path("out")), (Names{"a.enc"}));
    EXPECT_EQ(read_file(path("out/a.enc")), container);
  }
}

// After "--" a word that starts with '-' is a path.
TEST_F(Options, DoubleDashBeforePaths) {
  write_file(path("-r"), "dash");
  const Finished r = batch({"encrypt", "-q", "--phrase-file", phrase_file("quilt\n"), "--", "-r"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("-r.enc")), corvexan_result("dash", "e", "quilt"));
}

TEST_F(Options, OutputMakesMissingParents) {
  write_file(path("t/x/b.txt"), "b");
  const Finished r =
      batch({"encrypt", "-rq", "--phrase-file", phrase_file("quilt\n"), "-o", "a/b/c", "t"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree(path("a")), (Names{"b/", "b/c/", "b/c/x/", "b/c/x/b.txt.enc"}));
  // A parent that is a file is no directory: refused, nothing made.
  write_file(path("f"), "file");
  const Finished under_file =
      batch({"encrypt", "-rq", "--phrase-file", phrase_file("quilt\n"), "-o", "f/new", "t"});
  EXPECT_EQ(under_file.status, 1);
  EXPECT_THAT(under_file.err,
              HasSubstr("corvexan-batch: f/new: the output directory cannot be opened or made"));
  EXPECT_EQ(read_file(path("f")), "file");
}

// Usage errors: exit 2, the exact reason, nothing touched.
TEST_F(Options, UsageErrors) {
  write_file(path("a.txt"), "abc");
  const std::string pf = phrase_file("quilt\n");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases{
      {{"encrypt", "--json=yes", "a.txt"}, "option --json takes no value"},
      {{"encrypt", "-rx", "a.txt"}, "unknown option -x"},
      {{"encrypt", "--outpt", "o", "a.txt"}, "unknown option --outpt"},
      {{"encrypt", "a.txt", "-o"}, "option -o needs a value"},
      {{"encrypt", "--output=", "a.txt"}, "-o needs a directory"},
      {{"encrypt", "-o", "a", "-o", "b", "a.txt"}, "give -o once"},
      {{"encrypt", "--suffix", "--corvexan-names", "a.txt"},
       "--suffix and --corvexan-names name results two ways: give one"},
      {{"encrypt", "--in-place", "--corvexan-names", "a.txt"},
       "--in-place replaces each input: -o, --suffix and --corvexan-names do not apply"},
      {{"encrypt", "-0", "a.txt"}, "-0 is for the names of --files-from"},
      {{"encrypt", "-q", "-v", "a.txt"}, "-q and -v ask for opposite things: give one"},
      {{"check", "--dry-run", "a.txt"}, "check writes nothing already: --dry-run does not apply"},
      {{"encrypt", "--phrase-file", "-", "--files-from", "-"},
       "the pass phrase and --files-from cannot both come from standard input"},
      {{"encrypt", "--exclude", "", "a.txt"}, "--exclude needs a pattern"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const Finished r = batch(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "corvexan-batch: " + c.error + "\nTry 'corvexan-batch --help'.\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(tree(dir_), (Names{"a.txt"}));
}

// A phrase on the command line is refused in every form, before any other
// word is looked at; the answer names the three ways and never the phrase.
TEST_F(Options, PhraseOnTheCommandLineRefused) {
  write_file(path("a.txt"), "abc");
  const std::string answer =
      "corvexan-batch: the pass phrase is never taken from the command line, where other users "
      "and the shell's history can read it: give it with --phrase-file FILE or --phrase-fd N, or "
      "type it when asked on the terminal\nTry 'corvexan-batch --help'.\n";
  const std::vector<std::vector<std::string>> cases{
      {"encrypt", "--phrase", "Qz8vLm", "a.txt"},
      {"encrypt", "--phrase=Qz8vLm", "a.txt"},
      {"--bogus", "decrypt", "--phrase", "Qz8vLm", "a.txt"},
      {"--help", "--phrase", "Qz8vLm"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1]);
    const Finished r = batch(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, answer);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(tree(dir_), (Names{"a.txt"}));
}

}  // namespace
}  // namespace corvexan::batch_test
