// The checks a run makes before it creates anything, and what the result
// keeps of the input: overwrite mode refuses symlinks, files with other hard
// links and (for "dw") files that cannot be a whole container; "dw" leaves a
// container whose fill does not decrypt to zero alone; a failed wipe is
// reported; the result gets the input's owner and mode whatever the
// runner's user and umask.
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>

#include "placement_support.hpp"

namespace corvexan::cli {
namespace {

using namespace placement;
using Tree = std::vector<std::string>;

const std::string kWipeFailed = "\nError overwriting old file, security compromised.\n";

std::string symlink_refused(const std::string& file) {
  return "\nFile " + file + " is a symbolic link: overwrite mode needs the file itself\n";
}

std::string links_refused(const std::string& file) {
  return "\nFile " + file + " has other hard links: overwrite mode would wipe them too\n";
}

std::string not_a_container(const std::string& file) {
  return "\nFile " + file +
         " is not a complete container, so it was not overwritten; d decrypts it to a new file\n";
}

// --- Symlinks and hard links --------------------------------------------------

enum class Link { symbolic, hard };

void PrintTo(Link l, std::ostream* os) {
  *os << (l == Link::symbolic ? "symlink" : "hard link");
}

class Links : public CliTest, public ::testing::WithParamInterface<std::tuple<Link, Pass>> {
 protected:
  // "a.txt" names "real/target" through a link of the given kind.
  void make_link(Link kind, const std::string& bytes) {
    fs::create_directory(path("real"));
    write_file(path("real/target"), bytes);
    if (kind == Link::symbolic) {
      fs::create_symlink("real/target", path("a.txt"));
    } else {
      fs::create_hard_link(path("real/target"), path("a.txt"));
    }
  }
  Tree linked_tree(Link kind) const {
    return {kind == Link::symbolic ? "a.txt -> real/target" : "a.txt", "real/", "real/target"};
  }
};

TEST_P(Links, OverwriteRefusedBeforeAnythingIsCreated) {
  const auto& [kind, pass] = GetParam();
  const Job job = make_job(pass, random_bytes(2000, 71));
  make_link(kind, job.input);

  const RunResult r = run({"a.txt", mode_word(pass, true), kPhrase});

  expect_run(r, kind == Link::symbolic ? symlink_refused("a.txt") : links_refused("a.txt"));
  EXPECT_EQ(tree(dir_), linked_tree(kind));
  EXPECT_TRUE(read_file(path("real/target")) == job.input) << "the linked file changed";
}

TEST_P(Links, WithoutOverwriteTheyWorkAsBefore) {
  const auto& [kind, pass] = GetParam();
  const Job job = make_job(pass, random_bytes(2000, 72));
  make_link(kind, job.input);

  const RunResult r = run({"a.txt", mode_word(pass, false), kPhrase});

  expect_run(r, pass_output(pass, "a.txt", job.plain_size));
  const std::string result = std::string("a") + suffix(pass);
  Tree expected = linked_tree(kind);
  expected.push_back(result);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree(dir_), expected);
  EXPECT_TRUE(read_file(path(result)) == job.result);
  EXPECT_TRUE(read_file(path("real/target")) == job.input);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Links,
                         ::testing::Combine(::testing::Values(Link::symbolic, Link::hard),
                                            ::testing::Values(Pass::encrypt, Pass::decrypt)));

// --- "dw" and files that cannot be a whole container ----------------------------

struct NonContainer {
  const char* label;
  std::string bytes;
};

void PrintTo(const NonContainer& c, std::ostream* os) {
  *os << c.label;
}

std::vector<NonContainer> non_containers() {
  const std::string good = reference_container(random_bytes(100, 73));
  std::string negative = good;
  negative[3] = static_cast<char>(0x80);  // length field below zero, size as for 100
  std::string short_by_block = reference_container(random_bytes(16, 74));
  short_by_block.resize(short_by_block.size() - 8);
  return {
      {"empty", ""},
      {"three_bytes", "abc"},
      {"text", "Dear diary, today I mistyped e as d.\n"},
      {"one_byte_cut", good.substr(0, good.size() - 1)},
      {"one_byte_added", good + "x"},
      {"one_block_cut", short_by_block},
      {"negative_length", negative},
  };
}

class NotAContainer : public CliTest, public ::testing::WithParamInterface<NonContainer> {};

TEST_P(NotAContainer, DwRefusesAndLeavesItAlone) {
  write_file(path("a.txt"), GetParam().bytes);
  set_mode(path("a.txt"), 0640);

  const RunResult r = run({"a.txt", "dw", kPhrase});

  expect_run(r, not_a_container("a.txt"));
  EXPECT_EQ(files(), Tree{"a.txt"});
  EXPECT_TRUE(read_file(path("a.txt")) == GetParam().bytes);
  EXPECT_EQ(permission_bits(path("a.txt")), 0640u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotAContainer, ::testing::ValuesIn(non_containers()),
                         [](const auto& p) { return std::string(p.param.label); });

// Twelve bytes: a length field of -1 to -7 and one block. Were the negative
// length taken as it comes, floor(L / 8) rounded toward zero would be 0, and
// the size would match.
class NegativeLength : public CliTest, public ::testing::WithParamInterface<int> {};

TEST_P(NegativeLength, DwRefusesAndLeavesItAlone) {
  const auto raw = static_cast<std::uint32_t>(GetParam());
  std::string bytes = random_bytes(12, 80);
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((raw >> (8 * i)) & 0xFF);
  write_file(path("a.txt"), bytes);

  const RunResult r = run({"a.txt", "dw", kPhrase});

  expect_run(r, not_a_container("a.txt"));
  EXPECT_EQ(files(), Tree{"a.txt"});
  EXPECT_TRUE(read_file(path("a.txt")) == bytes);
}

INSTANTIATE_TEST_SUITE_P(Lengths, NegativeLength, ::testing::Range(-7, 0));

class WholeContainer : public CliTest, public ::testing::WithParamInterface<std::size_t> {};

// Plain sizes around block edges: the length rule holds for each.
TEST_P(WholeContainer, DwStillDecryptsInPlace) {
  const std::string plain = random_bytes(GetParam(), 75);
  write_file(path("a.txt"), reference_container(plain));

  const RunResult r = run({"a.txt", "dw", kPhrase});

  expect_run(r, pass_output(Pass::decrypt, "a.txt", plain.size()));
  EXPECT_EQ(files(), Tree{"a.txt"});
  EXPECT_TRUE(read_file(path("a.txt")) == plain);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WholeContainer, ::testing::Values(0u, 1u, 7u, 8u, 9u, 4096u));

// --- "dw" with a pass phrase that does not open the container -------------------

// The fill after the announced length is 8 - L mod 8 bytes: plain sizes for
// every L mod 8, and one of several chunks, so the threaded pass checks too.
class WrongPhrase : public CliTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(WrongPhrase, DwLeavesTheContainerAsItWas) {
  const std::string plain = random_bytes(GetParam(), 81);
  const std::string container = reference_container(plain);
  write_file(path("a.txt"), container);
  set_mode(path("a.txt"), 0640);

  const RunResult r = run({"a.txt", "dw", "quilT"});

  expect_run(r,
             pass_output(Pass::decrypt, "a.txt", plain.size()) + expected::wrong_phrase("a.txt"));
  EXPECT_EQ(files(), Tree{"a.txt"}) << "the noise was not removed";
  EXPECT_TRUE(read_file(path("a.txt")) == container) << "the container changed";
  EXPECT_EQ(permission_bits(path("a.txt")), 0640u);
}

// Plain "d" has no such check: the noise of the announced length is written.
TEST_P(WrongPhrase, DStillWritesNoiseSilently) {
  const std::string plain = random_bytes(GetParam(), 82);
  const std::string container = reference_container(plain);
  write_file(path("a.txt"), container);

  const RunResult r = run({"a.txt", "d", "quilT"});

  expect_run(r, pass_output(Pass::decrypt, "a.txt", plain.size()));
  EXPECT_EQ(files(), (Tree{"a.dec", "a.txt"}));
  const std::string noise = read_file(path("a.dec"));
  EXPECT_EQ(noise.size(), plain.size());
  EXPECT_TRUE(plain.empty() || noise != plain);
  EXPECT_TRUE(read_file(path("a.txt")) == container);
}

// The right phrase passes the check for the same sizes.
TEST_P(WrongPhrase, RightPhraseStillOverwrites) {
  const std::string plain = random_bytes(GetParam(), 83);
  write_file(path("a.txt"), reference_container(plain));

  const RunResult r = run({"a.txt", "dw", kPhrase});

  expect_run(r, pass_output(Pass::decrypt, "a.txt", plain.size()));
  EXPECT_EQ(files(), Tree{"a.txt"});
  EXPECT_TRUE(read_file(path("a.txt")) == plain);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WrongPhrase,
                         ::testing::Values(0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 15u, 1001u,
                                           (3u << 20) + 5u));

// --- A wipe that fails ----------------------------------------------------------

// SIGXFSZ ignored by the caller, or at its default action (as `ulimit -f` in
// a shell leaves it): the run ignores it itself, so both are a failed write.
class Wipe : public CliTest, public ::testing::WithParamInterface<const char*> {};

// The file size limit lies between the result's size and the container's:
// the pass fits under it, the wipe's last writes do not.
TEST_P(Wipe, FailureIsReportedAndPlacementGoesOn) {
  const std::string plain = random_bytes(100000, 76);
  write_file(path("a.txt"), reference_container(plain));
  RunOptions options;
  options.file_size_limit = plain.size() + 4;
  options.file_size_signal_default = std::string(GetParam()) == "SignalDefault";

  const RunResult r = run({"a.txt", "dw", kPhrase}, options);

  expect_run(r, pass_output(Pass::decrypt, "a.txt", plain.size()) + kWipeFailed);
  EXPECT_EQ(files(), Tree{"a.txt"});
  EXPECT_TRUE(read_file(path("a.txt")) == plain) << "the result did not take the name";
}

INSTANTIATE_TEST_SUITE_P(FileSizeSignal, Wipe, ::testing::Values("SignalIgnored", "SignalDefault"),
                         [](const auto& p) { return std::string(p.param); });

// --- Owner, group and mode of the result ------------------------------------------

class Owners : public CliTest, public ::testing::WithParamInterface<std::tuple<Pass, bool>> {
 protected:
  static struct stat status(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st;
  }
};

// Root's result belongs to the input's owner and group, so the owner can
// still open their own file after an overwrite.
TEST_P(Owners, RootKeepsTheInputsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: giving a file to another user (chown)";
  const auto& [pass, overwrite] = GetParam();
  const Job job = make_job(pass, random_bytes(3000, 77));
  write_file(path("a.txt"), job.input);
  set_mode(path("a.txt"), 0600);
  give_to(path("a.txt"), kNobody);

  const RunResult r = run({"a.txt", mode_word(pass, overwrite), kPhrase});

  expect_run(r, pass_output(pass, "a.txt", job.plain_size));
  const std::string result = overwrite ? "a.txt" : std::string("a") + suffix(pass);
  const struct stat st = status(path(result));
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, static_cast<gid_t>(kNobody));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(read_file(path(result)) == job.result);
}

// An unprivileged run on its own file, and on root's file that it may write
// (and, in the test's open directory, delete) but cannot give to root: no
// message either way.
TEST_P(Owners, UnprivilegedRunNeedsNoChangeOfOwner) {
  if (auto why = unprivileged_blocker(dir_)) GTEST_SKIP() << *why;
  const auto& [pass, overwrite] = GetParam();
  const Job job = make_job(pass, random_bytes(3000, 78));
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "own file" : "root's file");
    write_file(path("a.txt"), job.input);
    set_mode(path("a.txt"), 0666);
    if (own) give_to(path("a.txt"), kNobody);

    const RunResult r = run({"a.txt", mode_word(pass, overwrite), kPhrase}, as_user(kNobody));

    expect_run(r, pass_output(pass, "a.txt", job.plain_size));
    const std::string result = overwrite ? "a.txt" : std::string("a") + suffix(pass);
    const struct stat st = status(path(result));
    EXPECT_EQ(st.st_uid, kNobody) << "the runner's, where it could not be given";
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_TRUE(read_file(path(result)) == job.result);
    for (const auto& name : files()) fs::remove(path(name));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Owners,
                         ::testing::Combine(::testing::Values(Pass::encrypt, Pass::decrypt),
                                            ::testing::Bool()));

struct UmaskCase {
  mode_t umask;
  bool unprivileged;
};

void PrintTo(const UmaskCase& c, std::ostream* os) {
  *os << "umask 0" << std::oct << c.umask << std::dec << (c.unprivileged ? " uid 65534" : " root");
}

class Umask : public CliTest,
              public ::testing::WithParamInterface<std::tuple<UmaskCase, Pass, bool>> {};

// The temporary file is created with next to no permission bits; the result
// still gets the input's, through the run's own descriptor.
TEST_P(Umask, ResultGetsTheInputsMode) {
  const auto& [c, pass, overwrite] = GetParam();
  if (c.unprivileged) {
    if (auto why = unprivileged_blocker(dir_)) GTEST_SKIP() << *why;
  }
  const Job job = make_job(pass, random_bytes(5000, 79));
  write_file(path("a.txt"), job.input);
  set_mode(path("a.txt"), 0640);
  if (c.unprivileged) give_to(path("a.txt"), kNobody);
  RunOptions options = c.unprivileged ? as_user(kNobody) : RunOptions{};
  options.umask = c.umask;

  const RunResult r = run({"a.txt", mode_word(pass, overwrite), kPhrase}, options);

  expect_run(r, pass_output(pass, "a.txt", job.plain_size));
  const std::string result = overwrite ? "a.txt" : std::string("a") + suffix(pass);
  EXPECT_EQ(files(), overwrite ? Tree{"a.txt"} : (Tree{result, "a.txt"}));
  EXPECT_EQ(permission_bits(path(result)), 0640u);
  EXPECT_TRUE(read_file(path(result)) == job.result);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, Umask,
    ::testing::Combine(::testing::Values(UmaskCase{0400, false}, UmaskCase{0777, false},
                                         UmaskCase{0400, true}, UmaskCase{0777, true}),
                       ::testing::Values(Pass::encrypt, Pass::decrypt), ::testing::Bool()));

}  // namespace
}  // namespace corvexan::cli
