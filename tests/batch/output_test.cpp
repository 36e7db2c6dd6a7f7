// What the run prints of names and in what order: every name in every
// message escaped on a terminal, --json names that are not UTF-8 given back
// as their exact bytes, and lines in the order of the walk whatever -j is.
#include "batch/harness.hpp"
#include "batch/terminal.hpp"

namespace corvexan::batch_test {
namespace {

using ::testing::HasSubstr;
using Names = std::vector<std::string>;

class Output : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    pf_ = phrase_file("quilt\n");
  }
  // Runs python3 with `script` in the test's directory.
  Finished python(const std::string& script, const std::vector<std::string>& args = {}) const {
    std::vector<std::string> words{"python3", "-c", script};
    words.insert(words.end(), args.begin(), args.end());
    test::Spawned py(words, dir_);
    return py.finish();
  }
  std::string pf_;
};

const std::string kTitle = "\x1b]0;HACKED\x07";  // retitles a terminal

// Names that would retitle the terminal, in the collision and the existing
// result messages (where the second name used to go out raw), and in the
// progress line and the summary: none reaches the terminal as it is.
TEST_F(Output, EveryNameEscapedOnATerminal) {
  if (kWindowsUnderWine)
    GTEST_SKIP() << "under wine: its console draws names with escape sequences of its own";
  write_file(path("t/e" + kTitle + ".b"), "b");
  write_file(path("t/e" + kTitle + ".c"), "c");
  write_file(path("u/w" + kTitle + ".txt"), "w");
  write_file(path("u/w" + kTitle + ".txt.enc"), "already here");
  TerminalRun run({"encrypt", "-r", "--phrase-file", pf_, "t", "--corvexan-names"}, dir_);
  EXPECT_EQ(run.finish(), 1) << run.seen();
  TerminalRun exists({"encrypt", "--phrase-file", pf_, "u/w" + kTitle + ".txt"}, dir_);
  EXPECT_EQ(exists.finish(), 1) << exists.seen();
  const std::string shown = "\\x1B]0;HACKED\\x07";
  EXPECT_THAT(run.seen(), HasSubstr("corvexan-batch: t/e" + shown + ".c: its result t/e" + shown +
                                    ".enc would also be the result of t/e" + shown +
                                    ".b; it was left as it was\r\n"));
  EXPECT_THAT(exists.seen(), HasSubstr("corvexan-batch: u/w" + shown + ".txt: u/w" + shown +
                                       ".txt.enc exists already and is never replaced\r\n"));
  for (const std::string& seen : {run.seen(), exists.seen()}) {
    EXPECT_EQ(seen.find("\x1b]"), std::string::npos) << seen;
    EXPECT_EQ(seen.find('\x07'), std::string::npos) << seen;
  }
  EXPECT_EQ(read_file(path("u/w" + kTitle + ".txt.enc")), "already here");
}

// A script that decodes path_bytes (or output_bytes) finds the exact file;
// the display name has U+FFFD where the bytes are not UTF-8.
TEST_F(Output, JsonNamesNotUtf8GiveTheirBytes) {
  if (kWindowsUnderWine)
    GTEST_SKIP() << "under wine: Windows names are UTF-16, so none is outside UTF-8";
  const Names names{"lat\xe9in.txt", "\xff\xfe", "caf\xc3\xa9.txt", "tab\there"};
  for (const std::string& n : names) write_file(path("t") / n, n);
  const Finished r = batch({"encrypt", "-q", "--json", "-r", "--phrase-file", pf_, "-o", "o", "t"});
  ASSERT_EQ(r.status, 0) << r.err;
  write_file(path("out.json"), r.out);
  const Finished parsed = python(
      "import base64,json,os,sys\n"
      "for line in open('out.json','rb'):\n"
      "  o=json.loads(line)\n"
      "  for key in ('path','output'):\n"
      "    raw=base64.b64decode(o[key+'_bytes']) if key+'_bytes' in o else o[key].encode()\n"
      "    assert os.path.isfile(raw), raw\n"
      "    if key+'_bytes' in o: assert '\\ufffd' in o[key]\n"
      "    sys.stdout.buffer.write(raw+b'|')\n"
      "  print()\n");
  ASSERT_EQ(parsed.status, 0) << parsed.err;
  // Sorted by bytes: "caf\xc3\xa9" < "lat\xe9" < "tab" < "\xff".
  EXPECT_EQ(parsed.out,
            "t/caf\xc3\xa9.txt|o/caf\xc3\xa9.txt.enc|\n"
            "t/lat\xe9in.txt|o/lat\xe9in.txt.enc|\n"
            "t/tab\there|o/tab\there.enc|\n"
            "t/\xff\xfe|o/\xff\xfe.enc|\n");
  EXPECT_THAT(r.out, HasSubstr("{\"path\":\"t/lat\xef\xbf\xbdin.txt\",\"path_bytes\":\"" +
                               std::string("dC9sYXTpaW4udHh0") + "\","));
  EXPECT_THAT(r.out, HasSubstr("{\"path\":\"t/caf\xc3\xa9.txt\",\"result\":\"done\","));
}

// The walk's order: the arguments as given, each directory's names sorted
// by their bytes, subdirectories where they sort. A large file first keeps
// one job busy while the others finish the rest.
TEST_F(Output, OrderOfTheWalkWhateverTheJobs) {
  write_file(path("z/B"), test::random_bytes(6 << 20, 1));
  for (const std::string n : {"a", "_", "\xc3\xa9", "m/2", "m/10", "m/1"}) {
    write_file(path("z") / n, n);
  }
  write_file(path("lone.txt"), "lone");
  write_file(path("y/only"), "only");
  const std::string expected_paths =
      "z/B\nz/_\nz/a\nz/m/1\nz/m/10\nz/m/2\nz/\xc3\xa9\nlone.txt\ny/only\n";
  std::string first;
  for (const std::string jobs : {"1", "8"}) {
    SCOPED_TRACE("-j " + jobs);
    std::filesystem::remove_all(path("o"));
    const Finished r = batch({"encrypt", "-q", "--json", "-r", "-j", jobs, "--phrase-file", pf_,
                              "-o", "o", "z", "lone.txt", "y"});
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(path("out.json"), r.out);
    const Finished paths =
        python("import json\nfor l in open('out.json'): print(json.loads(l)['path'])\n");
    EXPECT_EQ(paths.out, expected_paths);
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first);
    // check's lines, in the same order.
    const Finished check = batch({"check", "-q", "-r", "-j", jobs, "--phrase-file", pf_, "o"});
    EXPECT_EQ(check.status, 0) << check.err;
    std::string names;
    for (std::size_t at = 0; at < check.out.size();) {
      const std::size_t end = check.out.find('\n', at);
      const std::string line = check.out.substr(at, end - at);
      names += line.substr(0, line.find(": ")) + "\n";
      at = end + 1;
    }
    EXPECT_EQ(names,
              "o/B.enc\no/_.enc\no/a.enc\no/lone.txt.enc\no/m/1.enc\no/m/10.enc\no/m/2.enc\n"
              "o/only.enc\no/\xc3\xa9.enc\n");
  }
}

// A failed check's object says why in "error"; a passed one has null.
TEST_F(Output, FailedCheckCarriesItsError) {
  const std::string container = corvexan_result("some plain text", "e", "quilt");
  write_file(path("c/1 whole"), container);
  write_file(path("c/2 cut"), container.substr(0, container.size() - 1));
  write_file(path("c/3 wrong"), corvexan_result("some plain text", "e", "other"));
  write_file(path("c/4 extra"), container + "x");
  write_file(path("c/5 plain"), "ab");
  const Finished r = batch({"check", "-q", "--json", "-r", "--phrase-file", pf_, "c"});
  EXPECT_EQ(r.status, 1);
  write_file(path("out.json"), r.out);
  const Finished errors = python(
      "import json\nfor l in open('out.json'):\n  o=json.loads(l)\n"
      "  print(o['path'], o['result'], o['error'])\n");
  EXPECT_EQ(errors.out,
            "c/1 whole done None\n"
            "c/2 cut failed not a whole container (cut)\n"
            "c/3 wrong failed opens with none of the pass phrases\n"
            "c/4 extra failed not a whole container (extra bytes)\n"
            "c/5 plain failed not a container\n");
}

}  // namespace
}  // namespace corvexan::batch_test
