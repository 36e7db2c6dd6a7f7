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
  const std::string tail = c.stem ? "" : rename_failed(expected::no_name_from(c.arg));
  expect_run(r, pass_output(pass, c.arg, job.plain_size) + tail);
  std::vector<fs::path> expected{input.lexically_relative(dir_), result.lexically_relative(dir_)};
  if (!c.cwd.empty()) expected.push_back(fs::path(c.cwd) / "");
  EXPECT_EQ(tree(dir_), with_parents(expected));
  EXPECT_TRUE(read_file(input) == job.input) << "input changed";
  EXPECT_TRUE(read_file(result) == job.result) << "result differs";
  if (!windows_target()) {  // no such bits there
    // A result stranded in the temporary file is its owner's alone.
    EXPECT_EQ(permission_bits(result), c.stem ? 0640u : 0600u);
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
  expect_run(r, out + rename_failed(name_taken("a.enc")));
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

  expect_run(r, pass_output(pass, input, job.plain_size) + rename_failed(name_taken(destination)));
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
  // wine reports a name too long for the file system as a file not found.
  const std::string reason = windows_target() ? expected::system_reason("File not found")
                                              : expected::name_too_long(stem + suffix(pass));
  const std::string tail = rename_failed(reason);
  expect_run(r, pass_output(pass, stem, job.plain_size) + (fits ? "" : tail));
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
// The input cannot be deleted by the user running the tool, while the current
// directory is writable: overwrite mode refuses before anything is created.
// Without "w" the same run works.

struct Undeletable {
  const char* label;
  unsigned dir_mode;  // the root-owned directory the input lies in
  bool own_file;      // uid 65534 owns the input (else root does, mode 0666)
  bool refused;
};

void PrintTo(const Undeletable& c, std::ostream* os) {
  *os << c.label;
}

const Undeletable kUndeletable[] = {
    {"not_writable", 0755, true, true},
    {"sticky_and_owns_neither", 01777, false, true},
    {"sticky_but_owns_the_file", 01777, true, false},
    {"writable", 0777, false, false},
};

class UndeletableInput : public CliTest,
                         public ::testing::WithParamInterface<std::tuple<Undeletable, Pass>> {
 protected:
  // locked/a.txt holding `contents`, in a directory of the case's mode, owned
  // by nobody where the case says so.
  std::string make_locked_input(const Undeletable& c, const std::string& contents) {
    fs::create_directory(path("locked"));
    set_mode(path("locked"), c.dir_mode);
    const std::string input = "locked/a.txt";
    write_file(path(input), contents);
    set_mode(path(input), c.own_file ? 0640 : 0666);
    if (c.own_file) give_to(path(input), kNobody);
    return input;
  }
};

TEST_P(UndeletableInput, OverwriteRefusedUpFront) {
  if (auto why = unprivileged_blocker(dir_)) GTEST_SKIP() << *why;
  const auto& [c, pass] = GetParam();
  const Job job = make_job(pass, random_bytes(2000, 17));
  const std::string input = make_locked_input(c, job.input);

  const RunResult r = run({input, mode_word(pass, true), kPhrase}, as_user(kNobody));

  if (c.refused) {
    expect_run(r, expected::not_removable(input));
    EXPECT_EQ(tree(dir_), (Tree{"locked/", "locked/a.txt"}));
    EXPECT_TRUE(read_file(path(input)) == job.input) << "input changed";
  } else {
    expect_run(r, pass_output(pass, input, job.plain_size));
    EXPECT_EQ(tree(dir_), (Tree{"locked/", "locked/a.txt"}));
    EXPECT_TRUE(read_file(path(input)) == job.result) << "result not in place";
  }
}

// Without "w" nothing is removed: the result goes beside the input, where the
// directory lets it, and the input stays.
TEST_P(UndeletableInput, WithoutOverwriteTheInputStays) {
  if (auto why = unprivileged_blocker(dir_)) GTEST_SKIP() << *why;
  const auto& [c, pass] = GetParam();
  if (c.dir_mode == 0755) GTEST_SKIP() << "the result cannot be made beside the input there";
  const Job job = make_job(pass, random_bytes(2000, 17));
  const std::string input = make_locked_input(c, job.input);

  const RunResult r = run({input, mode_word(pass, false), kPhrase}, as_user(kNobody));

  expect_run(r, pass_output(pass, input, job.plain_size));
  const std::string result = std::string("locked/a") + suffix(pass);
  EXPECT_EQ(tree(dir_), with_parents({"locked/a.txt", result}));
  EXPECT_TRUE(read_file(path(input)) == job.input) << "input changed";
  EXPECT_TRUE(read_file(path(result)) == job.result);
}

INSTANTIATE_TEST_SUITE_P(Directories, UndeletableInput,
                         ::testing::Combine(::testing::ValuesIn(kUndeletable),
                                            ::testing::Values(Pass::encrypt, Pass::decrypt)));

// The result could not go into the input's directory: the system's reason
// follows the rename message.
TEST_F(Placement, UnwritableDestinationGivesTheSystemsReason) {
  if (auto why = unprivileged_blocker(dir_)) GTEST_SKIP() << *why;
  const std::string plain = random_bytes(700, 21);
  fs::create_directory(path("locked"));
  set_mode(path("locked"), 0755);
  write_file(path("locked/a.txt"), plain);
  set_mode(path("locked/a.txt"), 0644);
  give_to(path("locked/a.txt"), kNobody);

  const RunResult r = run({"locked/a.txt", "e", kPhrase}, as_user(kNobody));

  expect_run(r, pass_output(Pass::encrypt, "locked/a.txt", plain.size()) +
                    rename_failed(expected::system_reason("Permission denied")));
  EXPECT_EQ(tree(dir_), (Tree{"locked/", "locked/a.txt", kTemp}));
  EXPECT_EQ(permission_bits(path(kTemp)), 0600u) << "a stranded result is its owner's alone";
}

// ---------------------------------------------------------------------------
// The input lies on another file system (tmpfs under /dev/shm) than the
// current directory: the result cannot be renamed to its derived name there,
// and overwrite mode refuses before anything is created, since it could not
// finish. Run from the input's own directory, overwrite mode works.

class OnOtherFileSystem : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (IsSkipped()) return;
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "/dev/shm is not available";
    shm_ = std::make_unique<ScratchDir>("corvexan-placement-", "/dev/shm");
    if (device_of(shm_->path()) == device_of(dir_)) {
      GTEST_SKIP() << "/dev/shm and " << dir_ << " are on the same file system";
    }
  }
  std::unique_ptr<ScratchDir> shm_;
};

class OtherFileSystem : public OnOtherFileSystem,
                        public ::testing::WithParamInterface<std::tuple<Pass, bool>> {};

TEST_P(OtherFileSystem, RenameFailsOrOverwriteIsRefused) {
  const auto& [pass, overwrite] = GetParam();
  const Job job = make_job(pass, random_bytes(1500, 18));
  const fs::path input = shm_->path() / "a.txt";
  write_file(input, job.input);

  const RunResult r = run({input.string(), mode_word(pass, overwrite), kPhrase});

  EXPECT_EQ(entries(shm_->path()), (Tree{"a.txt"}));
  EXPECT_TRUE(read_file(input) == job.input) << "input changed";
  if (overwrite) {
    expect_run(r, expected::other_file_system(input.string()));
    EXPECT_EQ(files(), Tree{});
    return;
  }
  const std::string destination = (shm_->path() / "a").string() + suffix(pass);
  expect_run(r, pass_output(pass, input.string(), job.plain_size) +
                    rename_failed(expected::on_other_file_system(destination)));
  EXPECT_EQ(files(), Tree{kTemp});
  EXPECT_TRUE(read_file(path(kTemp)) == job.result) << "result not in the temporary file";
}

INSTANTIATE_TEST_SUITE_P(Modes, OtherFileSystem,
                         ::testing::Combine(::testing::Values(Pass::encrypt, Pass::decrypt),
                                            ::testing::Bool()));

class OwnDirectory : public OnOtherFileSystem, public ::testing::WithParamInterface<Pass> {};

TEST_P(OwnDirectory, OverwriteWorksFromTheFilesOwnDirectory) {
  const Pass pass = GetParam();
  const Job job = make_job(pass, random_bytes(4321, 19));
  write_file(shm_->path() / "a.txt", job.input);

  const RunResult r = run({"a.txt", mode_word(pass, true), kPhrase}, from(shm_->path()));

  expect_run(r, pass_output(pass, "a.txt", job.plain_size));
  EXPECT_EQ(entries(shm_->path()), (Tree{"a.txt"}));
  EXPECT_TRUE(read_file(shm_->path() / "a.txt") == job.result);
}

INSTANTIATE_TEST_SUITE_P(Passes, OwnDirectory, ::testing::Values(Pass::encrypt, Pass::decrypt));

}  // namespace
}  // namespace corvexan::cli
