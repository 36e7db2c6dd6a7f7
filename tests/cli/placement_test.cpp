// Where a finished run puts its result: the derived .enc/.dec name beside the
// input, the overwrite mode, the permission bits the result takes, and every
// way the final rename or the deletion of the input can fail.
#include <unistd.h>

#include <ostream>

#include "placement_support.hpp"

namespace corvexan::cli {
namespace {

using namespace placement;
using Tree = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Derived names, through the binary.

struct NameCase {
  std::string arg;                  // the file argument
  std::string cwd;                  // directory the run starts in, relative to the test's
  std::optional<std::string> stem;  // result name without suffix, relative to cwd; none: no name
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << '"' << c.arg << "\" from \"" << c.cwd << '"';
}

const std::vector<NameCase> kNames{
    {"report.txt", "", "report"},
    {"archive.tar.gz", "", "archive"},
    {"notes", "", "notes"},
    {".hidden", "", "hidden"},
    {"..x", "", "x"},
    {"x.", "", "x"},
    {"...", "", std::nullopt},
    {"dir/report.txt", "", "dir/report"},
    {"dir/.profile", "", "dir/profile"},
    {"dir/...", "", std::nullopt},
    {"./a.txt", "", "./a"},
    {"../a.txt", "sub", "../a"},
    {"sub.dir/file.txt", "", "sub.dir/file"},
    {"sub.dir/file", "", "sub.dir/file"},
    {"my report.txt", "", "my report"},
    {"dir with spaces/a b.c d", "", "dir with spaces/a b"},
    // Longer than the 99 characters a fixed buffer would hold.
    {"dir/" + std::string(120, 'l') + ".txt", "", "dir/" + std::string(120, 'l')},
};

class Naming : public CliTest, public ::testing::WithParamInterface<std::tuple<NameCase, Pass>> {};

TEST_P(Naming, ResultBesideInputOrKeptInTemporaryFile) {
  const auto& [c, pass] = GetParam();
  const fs::path cwd = (dir_ / c.cwd).lexically_normal();
  const fs::path input = (cwd / c.arg).lexically_normal();
  fs::create_directories(cwd);
  fs::create_directories(input.parent_path());
  const Job job = make_job(pass, random_bytes(1000, 7));
  write_file(input, job.input);
  set_mode(input, 0640);

  const RunResult r = run({c.arg, mode_word(pass, false), kPhrase}, from(cwd));

  const fs::path result =
      c.stem ? (cwd / (*c.stem + suffix(pass))).lexically_normal() : cwd / kTemp;
  const std::string tail = c.stem ? "" : kRenameFailed;
  expect_run(r, pass_output(pass, c.arg, job.plain_size) + tail);
  std::vector<fs::path> expected{input.lexically_relative(dir_), result.lexically_relative(dir_)};
  if (!c.cwd.empty()) expected.push_back(fs::path(c.cwd) / "");
  EXPECT_EQ(tree(dir_), with_parents(expected));
  EXPECT_TRUE(read_file(input) == job.input) << "input changed";
  EXPECT_TRUE(read_file(result) == job.result) << "result differs";
  if (!windows_target()) {  // no such bits there
    EXPECT_EQ(permission_bits(result), 0640u);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, Naming,
                         ::testing::Combine(::testing::ValuesIn(kNames),
                                            ::testing::Values(Pass::encrypt, Pass::decrypt)));

// ---------------------------------------------------------------------------
// Repeated runs, and a destination that is taken: an existing file, the input
// itself, a directory or a symlink. Nothing is replaced or written through;
// the result stays in the temporary file.

using Placement = CliTest;

TEST_F(Placement, EncryptingTwiceKeepsTheFirstContainer) {
  const std::string plain = random_bytes(3000, 11);
  write_file(path("a.txt"), plain);
  const std::string out = pass_output(Pass::encrypt, "a.txt", plain.size());

  RunResult r = run({"a.txt", "e", kPhrase});
  expect_run(r, out);
  const std::string first = read_file(path("a.enc"));
  EXPECT_EQ(first.size(), container_size(plain.size()));

  r = run({"a.txt", "e", kPhrase});
  expect_run(r, out + kRenameFailed);
  EXPECT_EQ(files(), (Tree{"a.enc", "a.txt", kTemp}));
  EXPECT_TRUE(read_file(path("a.enc")) == first) << "a.enc was replaced";
  EXPECT_TRUE(read_file(path(kTemp)) == first) << "second result not in the temporary file";
  EXPECT_TRUE(read_file(path("a.txt")) == plain);
}

TEST_F(Placement, DecryptingGivesDecNeverTheOriginalName) {
  const std::string plain = random_bytes(777, 12);
  write_file(path("x.txt"), plain);
  run({"x.txt", "e", kPhrase});
  const std::string container = read_file(path("x.enc"));

  const RunResult r = run({"x.enc", "d", kPhrase});
  expect_run(r, pass_output(Pass::decrypt, "x.enc", plain.size()));
  EXPECT_EQ(files(), (Tree{"x.dec", "x.enc", "x.txt"}));
  EXPECT_TRUE(read_file(path("x.dec")) == plain);
  EXPECT_TRUE(read_file(path("x.enc")) == container);
  EXPECT_TRUE(read_file(path("x.txt")) == plain);
}

// What already holds the destination name.
enum class Occupant {
  file,
  input_itself,
  directory,
  symlink_to_file,
  dangling_symlink,
  symlink_to_directory
};

void PrintTo(Occupant o, std::ostream* os) {
  static const char* const names[] = {"file",
                                      "input_itself",
                                      "directory",
                                      "symlink_to_file",
                                      "dangling_symlink",
                                      "symlink_to_directory"};
  *os << names[static_cast<int>(o)];
}

class TakenDestination : public CliTest,
                         public ::testing::WithParamInterface<std::tuple<Occupant, Pass>> {
 protected:
  // Puts the occupant at `name`; returns the tree entries it accounts for.
  Tree occupy(Occupant o, const std::string& name) {
    const std::string target_dir = "elsewhere";
    switch (o) {
      case Occupant::file:
        write_file(path(name), "already here");
        return {name};
      case Occupant::input_itself:
        return {};
      case Occupant::directory:
        fs::create_directory(path(name));
        write_file(path(name) / "inside", "inside");
        return {name + "/", name + "/inside"};
      case Occupant::symlink_to_file:
        fs::create_directory(path(target_dir));
        write_file(path(target_dir) / "target", "target");
        fs::create_symlink(target_dir + "/target", path(name));
        return {name + " -> elsewhere/target", target_dir + "/", target_dir + "/target"};
      case Occupant::dangling_symlink:
        fs::create_symlink("nowhere/missing", path(name));
        return {name + " -> nowhere/missing"};
      case Occupant::symlink_to_directory:
        fs::create_directory(path(target_dir));
        fs::create_directory_symlink(target_dir, path(name));
        return {name + " -> elsewhere", target_dir + "/"};
    }
    return {};
  }
};

TEST_P(TakenDestination, RenameFailsAndNothingIsReplaced) {
  const auto& [occupant, pass] = GetParam();
  const Job job = make_job(pass, random_bytes(100, 13));
  // The input itself is the destination when its name already has the suffix.
  const std::string destination = std::string("a") + suffix(pass);
  const std::string input = occupant == Occupant::input_itself ? destination : "a.txt";
  write_file(path(input), job.input);
  Tree expected = occupy(occupant, destination);

  const RunResult r = run({input, mode_word(pass, false), kPhrase});

  expect_run(r, pass_output(pass, input, job.plain_size) + kRenameFailed);
  expected.push_back(input);
  expected.push_back(kTemp);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree(dir_), expected);
  EXPECT_TRUE(read_file(path(input)) == job.input) << "input changed";
  EXPECT_TRUE(read_file(path(kTemp)) == job.result) << "result not in the temporary file";
  if (occupant == Occupant::file) {
    EXPECT_EQ(read_file(path(destination)), "already here");
  }
  if (occupant == Occupant::directory) {
    EXPECT_EQ(read_file(path(destination) / "inside"), "inside");
  }
  if (occupant == Occupant::symlink_to_file) {
    EXPECT_EQ(read_file(path("elsewhere/target")), "target");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Occupants, TakenDestination,
    ::testing::Combine(::testing::Values(Occupant::file, Occupant::input_itself,
                                         Occupant::directory, Occupant::symlink_to_file,
                                         Occupant::dangling_symlink,
                                         Occupant::symlink_to_directory),
                       ::testing::Values(Pass::encrypt, Pass::decrypt)));

// A derived name one character longer than the file system allows fails like
// any rename; one that just fits is placed.
class LongName : public CliTest, public ::testing::WithParamInterface<std::tuple<bool, Pass>> {};

TEST_P(LongName, SuffixMustFitTheNameLimit) {
  const auto& [fits, pass] = GetParam();
  const long limit = pathconf(dir_.c_str(), _PC_NAME_MAX);
  ASSERT_GT(limit, 8);
  const std::string stem(static_cast<std::size_t>(limit) - (fits ? 4 : 3), 'n');
  const Job job = make_job(pass, random_bytes(40, 20));
  write_file(path(stem), job.input);

  const RunResult r = run({stem, mode_word(pass, false), kPhrase});

  const std::string result = fits ? stem + suffix(pass) : kTemp;
  expect_run(r, pass_output(pass, stem, job.plain_size) + (fits ? "" : kRenameFailed));
  EXPECT_EQ(files(), with_parents({stem, result}));
  EXPECT_TRUE(read_file(path(stem)) == job.input) << "input changed";
  EXPECT_TRUE(read_file(path(result)) == job.result) << "result differs";
}

INSTANTIATE_TEST_SUITE_P(Limits, LongName,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(Pass::encrypt, Pass::decrypt)));

// ---------------------------------------------------------------------------
// Permission bits: the result takes the input's mode & 0777, whichever way it
// is placed.

class ResultMode
    : public CliTest,
      public ::testing::WithParamInterface<std::tuple<unsigned, Pass, bool /*overwrite*/>> {};

TEST_P(ResultMode, CopiedFromInput) {
  const auto& [mode, pass, overwrite] = GetParam();
  const Job job = make_job(pass, random_bytes(50, 14));
  write_file(path("a.txt"), job.input);
  set_mode(path("a.txt"), mode);

  const RunResult r = run({"a.txt", mode_word(pass, overwrite), kPhrase});

  expect_run(r, pass_output(pass, "a.txt", job.plain_size));
  const std::string result = overwrite ? "a.txt" : std::string("a") + suffix(pass);
  EXPECT_EQ(permission_bits(path(result)), mode & 0777u);
  EXPECT_TRUE(read_file(path(result)) == job.result);
  if (!overwrite) {
    EXPECT_EQ(permission_bits(path("a.txt")), mode) << "input's mode changed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ResultMode,
    ::testing::Combine(::testing::Values(0640u, 0755u, 0600u, 0604u, 0622u, 02750u, 04755u),
                       ::testing::Values(Pass::encrypt, Pass::decrypt), ::testing::Bool()));

// ---------------------------------------------------------------------------
// Overwrite mode: the input is wiped with '0' characters, deleted, and the
// result takes its name. (The wipe itself is watched mid-run elsewhere: a
// second link would now refuse the run.)

class OverwriteSizes : public CliTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(OverwriteSizes, EncryptThenDecryptInPlace) {
  const std::string plain = random_bytes(GetParam(), 15);
  const std::string container = reference_container(plain);
  write_file(path("a.txt"), plain);

  RunResult r = run({"a.txt", "ew", kPhrase});
  expect_run(r, pass_output(Pass::encrypt, "a.txt", plain.size()));
  EXPECT_EQ(files(), (Tree{"a.txt"}));
  EXPECT_TRUE(read_file(path("a.txt")) == container) << "a.txt does not hold the container";

  r = run({"a.txt", "dw", kPhrase});
  expect_run(r, pass_output(Pass::decrypt, "a.txt", plain.size()));
  EXPECT_EQ(files(), (Tree{"a.txt"}));
  EXPECT_TRUE(read_file(path("a.txt")) == plain) << "original bytes not restored";
}

// Empty, one block, odd sizes, and more than one large write of '0's.
INSTANTIATE_TEST_SUITE_P(Sizes, OverwriteSizes,
                         ::testing::Values(0u, 1u, 8u, 1000u, (2u << 20) + 3u));

struct OverwritePath {
  std::string arg;
  std::string cwd;
};

void PrintTo(const OverwritePath& c, std::ostream* os) {
  *os << '"' << c.arg << "\" from \"" << c.cwd << '"';
}

class OverwritePaths : public CliTest,
                       public ::testing::WithParamInterface<std::tuple<OverwritePath, Pass>> {};

// The input's own name is used whatever it looks like; the temporary file
// moves there from the current directory.
TEST_P(OverwritePaths, ResultTakesTheInputsName) {
  const auto& [c, pass] = GetParam();
  const fs::path cwd = (dir_ / c.cwd).lexically_normal();
  const fs::path input = (cwd / c.arg).lexically_normal();
  fs::create_directories(cwd);
  fs::create_directories(input.parent_path());
  const Job job = make_job(pass, random_bytes(300, 16));
  write_file(input, job.input);

  const RunResult r = run({c.arg, mode_word(pass, true), kPhrase}, from(cwd));

  expect_run(r, pass_output(pass, c.arg, job.plain_size));
  std::vector<fs::path> expected{input.lexically_relative(dir_)};
  if (!c.cwd.empty()) expected.push_back(fs::path(c.cwd) / "");
  EXPECT_EQ(tree(dir_), with_parents(expected));
  EXPECT_TRUE(read_file(input) == job.result);
}

INSTANTIATE_TEST_SUITE_P(Paths, OverwritePaths,
                         ::testing::Combine(::testing::Values(OverwritePath{"dir/a.txt", ""},
                                                              OverwritePath{"./a.txt", ""},
                                                              OverwritePath{"../a.txt", "sub"},
                                                              OverwritePath{"sub.dir/a.txt", ""},
                                                              OverwritePath{"...", ""},
                                                              OverwritePath{"a b.c", ""}),
                                            ::testing::Values(Pass::encrypt, Pass::decrypt)));

// ---------------------------------------------------------------------------
// The input cannot be deleted: its directory is not writable for the user
// running the tool, while the current directory is.

class UndeletableInput : public CliTest, public ::testing::WithParamInterface<Pass> {};

// The exchange fails like a rename, before anything is wiped; the order wipe,
// delete, rename finds out only after the wipe.
TEST_P(UndeletableInput, ResultKeptInTemporaryFile) {
  if (auto why = unprivileged_blocker(dir_)) GTEST_SKIP() << *why;
  const Pass pass = GetParam();
  const Job job = make_job(pass, random_bytes(2000, 17));
  fs::create_directory(path("locked"));
  set_mode(path("locked"), 0755);  // root's: uid 65534 may enter but not delete
  const std::string input = "locked/a.txt";
  write_file(path(input), job.input);
  set_mode(path(input), 0640);
  give_to(path(input), kNobody);

  const RunResult r = run({input, mode_word(pass, true), kPhrase}, as_user(kNobody));

  EXPECT_EQ(tree(dir_), (Tree{"locked/", "locked/a.txt", kTemp}));
  EXPECT_TRUE(read_file(path(kTemp)) == job.result) << "result not in the temporary file";
  EXPECT_EQ(permission_bits(path(kTemp)), 0640u);
  if (exchange_order()) {
    expect_run(r, pass_output(pass, input, job.plain_size) + kRenameFailed);
    EXPECT_TRUE(read_file(path(input)) == job.input) << "input changed";
    EXPECT_EQ(permission_bits(path(input)), 0640u) << "the input's mode was not restored";
  } else {
    // The message says "encoded" after decryption too.
    expect_run(r, pass_output(pass, input, job.plain_size) + removal_failure(input));
    EXPECT_TRUE(read_file(path(input)) == std::string(job.input.size(), '0')) << "not wiped";
  }
}

INSTANTIATE_TEST_SUITE_P(Passes, UndeletableInput, ::testing::Values(Pass::encrypt, Pass::decrypt));

// ---------------------------------------------------------------------------
// The input lies on another file system (tmpfs under /dev/shm) than the
// current directory, so the temporary file cannot be renamed to it.

class OtherFileSystem : public CliTest,
                        public ::testing::WithParamInterface<std::tuple<Pass, bool>> {};

TEST_P(OtherFileSystem, RenameFailsAndResultStaysInTemporaryFile) {
  const auto& [pass, overwrite] = GetParam();
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "/dev/shm is not available";
  const ScratchDir shm("corvexan-placement-", "/dev/shm");
  if (device_of(shm.path()) == device_of(dir_)) {
    GTEST_SKIP() << "/dev/shm and " << dir_ << " are on the same file system";
  }
  const Job job = make_job(pass, random_bytes(1500, 18));
  const fs::path input = shm.path() / "a.txt";
  write_file(input, job.input);

  const RunResult r = run({input.string(), mode_word(pass, overwrite), kPhrase});

  expect_run(r, pass_output(pass, input.string(), job.plain_size) + kRenameFailed);
  EXPECT_EQ(files(), Tree{kTemp});
  EXPECT_TRUE(read_file(path(kTemp)) == job.result) << "result not in the temporary file";
  if (overwrite && !exchange_order()) {
    // Deleted before the rename was tried.
    EXPECT_EQ(entries(shm.path()), Tree{});
  } else {
    EXPECT_EQ(entries(shm.path()), (Tree{"a.txt"}));
    EXPECT_TRUE(read_file(input) == job.input) << "input changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, OtherFileSystem,
                         ::testing::Combine(::testing::Values(Pass::encrypt, Pass::decrypt),
                                            ::testing::Bool()));

// After the failed rename of an overwrite the temporary file holds the whole
// result (in the order wipe, delete, rename, the only copy): it must decrypt
// back to the original.
TEST_F(Placement, ContainerStrandedOnOtherFileSystemDecrypts) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "/dev/shm is not available";
  const ScratchDir shm("corvexan-placement-", "/dev/shm");
  if (device_of(shm.path()) == device_of(dir_)) {
    GTEST_SKIP() << "/dev/shm and " << dir_ << " are on the same file system";
  }
  const std::string plain = random_bytes(4321, 19);
  const fs::path input = shm.path() / "a.txt";
  write_file(input, plain);
  RunResult r = run({input.string(), "ew", kPhrase});
  expect_run(r, pass_output(Pass::encrypt, input.string(), plain.size()) + kRenameFailed);
  EXPECT_EQ(fs::exists(input), exchange_order());

  fs::rename(path(kTemp), path("saved.enc"));
  r = run({"saved.enc", "d", kPhrase});
  expect_run(r, pass_output(Pass::decrypt, "saved.enc", plain.size()));
  EXPECT_EQ(files(), (Tree{"saved.dec", "saved.enc"}));
  EXPECT_TRUE(read_file(path("saved.dec")) == plain);
}

}  // namespace
}  // namespace corvexan::cli
