// What only the Windows build has to get right: names in full Unicode, paths
// with '\' and a drive prefix, the read-only attribute, a destination that
// exists, and a tempfile.$$$ that another run holds. Other builds skip these.
#include <algorithm>

#include "expected_output.hpp"
#include "harness.hpp"
#include "oracle.hpp"
#include "spawn.hpp"

namespace corvexan::cli {
namespace {

using expected::kTemp;
using Files = std::vector<std::string>;
const std::string kKey = "windows";

std::string run_output(bool encrypt, const std::string& file, std::uint64_t plain) {
  return (encrypt ? encoding_line(file) : decoding_line(file)) +
         dots_for_words(words_of_plain(plain));
}

// The same path as Windows sees it under wine: drive Z: is the root.
std::string on_drive_z(const fs::path& p, char separator) {
  std::string s = "Z:" + p.string();
  for (char& c : s) {
    if (c == '/') c = separator;
  }
  return s;
}

Files sorted(Files names) {
  std::sort(names.begin(), names.end());
  return names;
}

RunOptions from(const fs::path& cwd) {
  RunOptions options;
  options.cwd = cwd;
  return options;
}

class WindowsTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (!windows_target()) GTEST_SKIP() << "Windows only: the Windows build's own rules";
  }
};

// --- Names in full Unicode --------------------------------------------------

struct UnicodeName {
  const char* label;
  const char* file;  // UTF-8, as the test writes it and the run prints it
  const char* stem;
};

void PrintTo(const UnicodeName& n, std::ostream* os) {
  *os << n.label;
}

const UnicodeName kUnicodeNames[] = {
    {"latin",
     "Z\xC3\xBCrich \xC3\xBC"
     "ber.txt",
     "Z\xC3\xBCrich \xC3\xBC"
     "ber"},
    {"cjk", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
    {"beyond_bmp", "\xF0\x9F\x94\x91 key.doc.txt", "\xF0\x9F\x94\x91 key"},
};

class UnicodeNames : public WindowsTest, public ::testing::WithParamInterface<UnicodeName> {};

TEST_P(UnicodeNames, EncryptAndDecryptBesideTheInput) {
  const UnicodeName& n = GetParam();
  const std::string plain = random_bytes(3000, 41);
  write_file(path(n.file), plain);
  const std::string enc = std::string(n.stem) + ".enc";
  const std::string dec = std::string(n.stem) + ".dec";

  RunResult r = run({n.file, "e", kKey});
  EXPECT_EQ(r.out, run_output(true, n.file, plain.size()));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(files(), sorted({enc, n.file}));

  r = run({enc, "d", kKey});
  EXPECT_EQ(r.out, run_output(false, enc, plain.size()));
  EXPECT_TRUE(read_file(path(dec)) == plain) << "does not decrypt to the original";

  fs::remove(path(dec));
  r = run({n.file, "ew", kKey});
  EXPECT_EQ(r.out, run_output(true, n.file, plain.size()));
  EXPECT_EQ(files(), sorted({enc, n.file}));
  EXPECT_EQ(fs::file_size(path(n.file)), container_size(plain.size()));
}

INSTANTIATE_TEST_SUITE_P(Names, UnicodeNames, ::testing::ValuesIn(kUnicodeNames));

// --- '\', '/' and a drive prefix ----------------------------------------------
// The input lies in "in.d", whose dot the result's name must not be cut at.

struct PathCase {
  const char* label;
  std::string (*arg)(const fs::path& dir);  // the file argument, given the test's directory
  const char* cwd;                          // relative to the test's directory
  const char* input;                        // the input's name in in.d
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.label;
}

const PathCase kPaths[] = {
    {"backslash", [](const fs::path&) { return std::string("in.d\\a.txt"); }, "", "a.txt"},
    {"drive_backslash", [](const fs::path& d) { return on_drive_z(d / "in.d" / "a.txt", '\\'); },
     "", "a.txt"},
    {"drive_slash", [](const fs::path& d) { return on_drive_z(d / "in.d" / "a.txt", '/'); }, "",
     "a.txt"},
    // After the drive prefix come the leading dots that the name drops.
    {"drive_relative", [](const fs::path&) { return std::string("Z:..a.txt"); }, "in.d", "..a.txt"},
    {"mixed", [](const fs::path&) { return std::string("in.d/deeper\\..\\a.txt"); }, "", "a.txt"},
};

class DrivePaths : public WindowsTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(DrivePaths, ResultLandsBesideTheInput) {
  const PathCase& c = GetParam();
  fs::create_directories(path("in.d/deeper"));
  const std::string plain = random_bytes(1500, 42);
  write_file(path("in.d") / c.input, plain);
  const std::string arg = c.arg(dir_);
  const fs::path cwd = dir_ / c.cwd;

  RunResult r = run({arg, "e", kKey}, from(cwd));
  EXPECT_EQ(r.out, run_output(true, arg, plain.size()));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(entries(path("in.d")), sorted({"a.enc", c.input, "deeper"}));
  EXPECT_EQ(files(), Files{"in.d"});
  EXPECT_FALSE(fs::exists(cwd / kTemp));

  // The container, named the same way, decrypts in place too.
  const std::string enc = arg.substr(0, arg.find_last_of("\\/:") + 1) + "a.enc";
  fs::remove(path("in.d") / c.input);
  r = run({enc, "dw", kKey}, from(cwd));
  EXPECT_EQ(r.out, run_output(false, enc, plain.size()));
  EXPECT_EQ(entries(path("in.d")), (Files{"a.enc", "deeper"}));
  EXPECT_TRUE(read_file(path("in.d/a.enc")) == plain) << "dw did not restore the original";
}

INSTANTIATE_TEST_SUITE_P(Paths, DrivePaths, ::testing::ValuesIn(kPaths));

// --- The read-only attribute ----------------------------------------------------

class ReadOnly : public WindowsTest, public ::testing::WithParamInterface<const char*> {};

// Wine gives a file without write permission bits FILE_ATTRIBUTE_READONLY.
TEST_P(ReadOnly, RefusedAndNothingCreated) {
  const std::string plain = random_bytes(100, 43);
  write_file(path("a.txt"), plain);
  fs::permissions(path("a.txt"), fs::perms::owner_read | fs::perms::group_read);

  const RunResult r = run({"a.txt", GetParam(), kKey});
  EXPECT_EQ(r.out,
            "\nError opening File a.txt\nThis run may not open it for update, which e and d "
            "need: the input must be writable.\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(files(), Files{"a.txt"});
  EXPECT_EQ(read_file(path("a.txt")), plain);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadOnly, ::testing::Values("e", "d", "ew", "dw"));

// --- A destination that exists ------------------------------------------------------

struct Occupant {
  const char* label;
  void (*make)(const fs::path& p);
};

void PrintTo(const Occupant& o, std::ostream* os) {
  *os << o.label;
}

const Occupant kOccupants[] = {
    {"file", [](const fs::path& p) { write_file(p, "keep me"); }},
    {"read_only_file",
     [](const fs::path& p) {
       write_file(p, "keep me");
       fs::permissions(p, fs::perms::owner_read);
     }},
    {"directory", [](const fs::path& p) { fs::create_directory(p); }},
};

class ExistingDestination : public WindowsTest, public ::testing::WithParamInterface<Occupant> {};

TEST_P(ExistingDestination, NeverReplacedAndResultKeptInTempfile) {
  const std::string plain = random_bytes(2000, 44);
  write_file(path("a.txt"), plain);
  GetParam().make(path("a.enc"));

  const RunResult r = run({"a.txt", "e", kKey});
  EXPECT_EQ(r.out, run_output(true, "a.txt", plain.size()) +
                       expected::rename_failed(expected::name_taken("a.enc")));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(files(), (Files{"a.enc", "a.txt", kTemp}));
  if (fs::is_regular_file(path("a.enc"))) {
    EXPECT_EQ(read_file(path("a.enc")), "keep me");
  }
  EXPECT_EQ(fs::file_size(path(kTemp)), container_size(plain.size()));
  EXPECT_EQ(read_file(path("a.txt")), plain);
}

INSTANTIATE_TEST_SUITE_P(Occupants, ExistingDestination, ::testing::ValuesIn(kOccupants));

// --- The pass phrase in the OEM code page --------------------------------------

struct OemPhrase {
  const char* typed;  // the argument, UTF-8 on the test's side
  const char* bytes;  // the same characters in code page 437, wine's OEM page here
};

void PrintTo(const OemPhrase& p, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(p.bytes));
}

const OemPhrase kOemPhrases[] = {
    {"quilt", "quilt"},
    {"\xC3\xA9t\xC3\xA9", "\x82t\x82"},                        // été
    {"na\xC3\xAFve \xC3\x9F", "na\x8Bve \xE1"},                // naïve ß
    {"\xC3\x84\xC3\x96\xC3\x9C\xC2\xA3", "\x8E\x99\x9A\x9C"},  // ÄÖÜ£
    {"\xE2\x82\xAC"
     "5",
     "?5"},  // no euro sign in 437
};

class OemPhrases : public WindowsTest, public ::testing::WithParamInterface<OemPhrase> {};

TEST_P(OemPhrases, KeyIsMadeOfTheOemBytes) {
  const std::string plain = random_bytes(700, 47);
  write_file(path("p.txt"), plain);
  const RunResult r = run({"p.txt", "e", GetParam().typed});
  EXPECT_EQ(r.out, run_output(true, "p.txt", plain.size()));
  expect_container_of(read_file(path("p.enc")), plain, expected::working_key(GetParam().bytes));
}

INSTANTIATE_TEST_SUITE_P(Phrases, OemPhrases, ::testing::ValuesIn(kOemPhrases));

// --- tempfile.$$$ held by another run ---------------------------------------------

// The first run stalls inside its pass on its unread output (no signal needed),
// holding its tempfile.$$$ locked; a second run in the directory is refused.
// The file is made and then locked: the second starts once the lock is on.
TEST_F(WindowsTest, TempfileHeldByAnotherRunIsLeftAlone) {
  const std::string big = random_bytes(std::size_t{8} << 20, 45);
  const std::string small = random_bytes(500, 46);
  write_file(path("big.txt"), big);
  write_file(path("b.txt"), small);
  SpawnedRun first({"big.txt", "e", kKey}, dir_);
  ASSERT_TRUE(wait_until([&] { return locked_by_another(path(kTemp)); }));

  const RunResult second = run({"b.txt", "e", kKey});
  EXPECT_EQ(second.out, expected::kTempFileBusy);
  EXPECT_EQ(second.status, 255);
  EXPECT_EQ(read_file(path("b.txt")), small);

  const RunResult done = first.finish();
  EXPECT_EQ(done.out, run_output(true, "big.txt", big.size()));
  EXPECT_EQ(files(), (Files{"b.txt", "big.enc", "big.txt"}));
  EXPECT_EQ(fs::file_size(path("big.enc")), container_size(big.size()));
}

// --- An input another program holds open -------------------------------------------

// A viewer holds the input without sharing its deletion (hold_open_main.cpp):
// overwrite mode is refused before anything is created or wiped; without w
// the result goes beside the input as ever.
class HeldOpen : public WindowsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HeldOpen, OverwriteRefusedBeforeAnythingIsWiped) {
  const std::string mode = GetParam();
  const std::string plain = random_bytes(3000, 47);
  write_file(path("a.txt"), plain);
  const fs::path holder_binary = corvexan_binary().parent_path() / "corvexan_hold_open.exe";
  if (!fs::exists(holder_binary)) GTEST_SKIP() << holder_binary << " was not built";
  test::Spawned holder(command_line(holder_binary.string(), {"a.txt", "release"}), dir_);
  ASSERT_TRUE(wait_until([&] { return holder.output().find("held") != std::string::npos; }));

  const RunResult r = run({"a.txt", mode, kKey});
  write_file(path("release"), "");
  EXPECT_EQ(holder.finish().status, 0);

  const bool overwrite = mode.size() == 2;
  if (overwrite) {
    EXPECT_EQ(r.out,
              "\nFile a.txt is open in another program, so overwrite mode could not give "
              "its name to the result; close it there and try again\n");
    EXPECT_EQ(files(), (Files{"a.txt", "release"}));
    EXPECT_EQ(read_file(path("a.txt")), plain) << "the held input was touched";
  } else {
    EXPECT_EQ(r.out, run_output(true, "a.txt", plain.size()));
    EXPECT_EQ(files(), (Files{"a.enc", "a.txt", "release"}));
  }
  EXPECT_EQ(r.status, 255);
}

INSTANTIATE_TEST_SUITE_P(Modes, HeldOpen, ::testing::Values("e", "ew"));

}  // namespace
}  // namespace corvexan::cli
