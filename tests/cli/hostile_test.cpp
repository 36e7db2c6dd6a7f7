// Hostile names around a run: whatever already sits at "tempfile.$$$" or at
// the result's name (a symlink to a file elsewhere, a dangling symlink, a
// directory, a FIFO, a hard link) is never replaced, never written through
// and never followed; input names with newlines and bytes >= 0x80 work and
// are printed raw.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "expected_output.hpp"
#include "harness.hpp"
#include "spawn.hpp"

namespace corvexan::cli {
namespace {

using expected::kTemp;
const std::string kKey = "k3y";
using expected::kTempFileExists;
using expected::name_taken;
using expected::rename_failed;
const std::string kPrecious = "precious data elsewhere\n";

// n random bytes whose length field announces what fits n (n = 4 + 8 * k):
// shaped like a whole container, so overwrite-mode decryption takes it too.
std::string container_shaped(std::size_t n, unsigned seed) {
  std::string bytes = random_bytes(n, seed);
  const auto length = static_cast<std::uint32_t>(n - 12);
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return bytes;
}

enum class Kind { symlink_to_file, dangling_symlink, directory, fifo, hard_link };

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::symlink_to_file:
      return "SymlinkToFile";
    case Kind::dangling_symlink:
      return "DanglingSymlink";
    case Kind::directory:
      return "Directory";
    case Kind::fifo:
      return "Fifo";
    case Kind::hard_link:
      return "HardLink";
  }
  return "?";
}

// A test directory plus a directory elsewhere holding a file that hostile
// entries point at.
class HostileTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    outside_ = outside_dir_.path();
    write_file(outside_ / "target", kPrecious);
  }

  void plant(Kind kind, const fs::path& at) {
    switch (kind) {
      case Kind::symlink_to_file:
        fs::create_symlink(outside_ / "target", at);
        break;
      case Kind::dangling_symlink:
        fs::create_symlink(outside_ / "absent", at);
        break;
      case Kind::directory:
        fs::create_directory(at);
        write_file(at / "inside", kPrecious);
        break;
      case Kind::fifo:
        ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
        break;
      case Kind::hard_link:
        fs::create_hard_link(outside_ / "target", at);
        break;
    }
  }

  // The planted entry is still what it was, and what it points at untouched.
  void expect_untouched(Kind kind, const fs::path& at) {
    const fs::file_status st = fs::symlink_status(at);
    switch (kind) {
      case Kind::symlink_to_file:
      case Kind::dangling_symlink:
        ASSERT_TRUE(fs::is_symlink(st));
        EXPECT_EQ(fs::read_symlink(at),
                  outside_ / (kind == Kind::dangling_symlink ? "absent" : "target"));
        break;
      case Kind::directory:
        ASSERT_TRUE(fs::is_directory(st));
        EXPECT_EQ(entries(at), std::vector<std::string>{"inside"});
        EXPECT_EQ(read_file(at / "inside"), kPrecious);
        break;
      case Kind::fifo:
        EXPECT_TRUE(fs::is_fifo(st));
        break;
      case Kind::hard_link:
        EXPECT_EQ(fs::hard_link_count(at), 2u);
        break;
    }
    EXPECT_EQ(entries(outside_), std::vector<std::string>{"target"}) << "nothing created there";
    EXPECT_EQ(read_file(outside_ / "target"), kPrecious);
  }

  // A run that would block on a hostile entry fails instead of hanging.
  RunResult run(const std::vector<std::string>& args) const {
    SpawnedRun spawned(args, dir_);
    auto result = spawned.finish_within(std::chrono::seconds(60));
    if (!result) ADD_FAILURE() << "the run did not end within a minute";
    return result.value_or(RunResult{});
  }

  ScratchDir outside_dir_{"corvexan-outside-", fs::temp_directory_path(), fs::perms::owner_all};
  fs::path outside_;
};

// --- Something already at "tempfile.$$$" ----------------------------------

struct TempCase {
  Kind kind;
  const char* mode;
};

void PrintTo(const TempCase& c, std::ostream* os) {
  *os << kind_name(c.kind) << " " << c.mode;
}

class HostileTempfile : public HostileTest, public ::testing::WithParamInterface<TempCase> {};

TEST_P(HostileTempfile, RefusedAndNeverWritten) {
  const std::string plain = container_shaped(3004, 61);
  write_file(path("a.txt"), plain);
  plant(GetParam().kind, path(kTemp));

  const RunResult r = run({"a.txt", GetParam().mode, kKey});

  EXPECT_EQ(r.out, kTempFileExists);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(files(), (std::vector<std::string>{"a.txt", kTemp}));
  EXPECT_EQ(read_file(path("a.txt")), plain);
  expect_untouched(GetParam().kind, path(kTemp));
}

std::vector<TempCase> temp_cases() {
  std::vector<TempCase> cases;
  for (Kind k : {Kind::symlink_to_file, Kind::dangling_symlink, Kind::directory, Kind::fifo,
                 Kind::hard_link}) {
    for (const char* mode : {"e", "ew", "d", "dw"}) cases.push_back({k, mode});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileTempfile, ::testing::ValuesIn(temp_cases()),
                         [](const auto& p) {
                           return std::string(kind_name(p.param.kind)) + "_" + p.param.mode;
                         });

TEST_F(HostileTest, TempfileAsItsOwnInputIsRefusedUntouched) {
  const std::string plain = container_shaped(108, 62);
  write_file(path(kTemp), plain);
  for (const char* mode : {"e", "ew", "d", "dw"}) {
    const RunResult r = run({kTemp, mode, kKey});
    EXPECT_EQ(r.out, kTempFileExists) << mode;
    EXPECT_EQ(files(), std::vector<std::string>{kTemp});
    EXPECT_EQ(read_file(path(kTemp)), plain);
  }
}

// Overwrite mode would wipe the target and replace the link: it is refused
// before anything is created, and the link still works without "w".
TEST_F(HostileTest, OverwriteThroughSymlinkIsRefused) {
  fs::create_symlink(outside_ / "target", path("a.txt"));

  RunResult r = run({"a.txt", "ew", kKey});
  EXPECT_EQ(r.out, "\nFile a.txt is a symbolic link: overwrite mode needs the file itself\n");
  EXPECT_EQ(files(), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(fs::read_symlink(path("a.txt")), outside_ / "target");
  expect_untouched(Kind::symlink_to_file, path("a.txt"));

  r = run({"a.txt", "e", kKey});
  EXPECT_EQ(r.out, encoding_line("a.txt") + dots_for_words(words_of_plain(kPrecious.size())));
  EXPECT_EQ(files(), (std::vector<std::string>{"a.enc", "a.txt"}));
  EXPECT_EQ(fs::file_size(path("a.enc")), container_size(kPrecious.size()));
  expect_untouched(Kind::symlink_to_file, path("a.txt"));
}

// --- Something already at the result's name -------------------------------

struct DestinationCase {
  Kind kind;
  bool decrypt;
};

void PrintTo(const DestinationCase& c, std::ostream* os) {
  *os << kind_name(c.kind) << (c.decrypt ? " d" : " e");
}

class HostileDestination : public HostileTest,
                           public ::testing::WithParamInterface<DestinationCase> {};

TEST_P(HostileDestination, NeverReplacedNorWrittenThrough) {
  const DestinationCase& c = GetParam();
  const std::string plain = random_bytes(5000, 63);
  write_file(path("a.txt"), plain);
  std::string input = "a.txt";
  if (c.decrypt) {
    ASSERT_EQ(run({"a.txt", "e", kKey}).status, 255);
    fs::rename(path("a.enc"), path("c.bin"));
    input = "c.bin";
  }
  const std::string before = read_file(path(input));
  const std::string destination = c.decrypt ? "c.dec" : "a.enc";
  plant(c.kind, path(destination));
  std::vector<std::string> expected_files{"a.txt", destination, kTemp};
  if (c.decrypt) expected_files.push_back("c.bin");
  std::sort(expected_files.begin(), expected_files.end());

  const RunResult r = run({input, c.decrypt ? "d" : "e", kKey});

  const std::string head = c.decrypt ? decoding_line(input) : encoding_line(input);
  EXPECT_EQ(r.out, head + dots_for_words(words_of_plain(plain.size())) +
                       rename_failed(name_taken(destination)));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(files(), expected_files);
  EXPECT_EQ(read_file(path(input)), before);
  expect_untouched(c.kind, path(destination));
  // The whole result waits in the temporary file.
  if (c.decrypt) {
    EXPECT_EQ(read_file(path(kTemp)), plain);
  } else {
    EXPECT_EQ(fs::file_size(path(kTemp)), container_size(plain.size()));
  }
}

std::vector<DestinationCase> destination_cases() {
  std::vector<DestinationCase> cases;
  for (Kind k : {Kind::symlink_to_file, Kind::dangling_symlink, Kind::directory, Kind::fifo,
                 Kind::hard_link}) {
    for (bool decrypt : {false, true}) cases.push_back({k, decrypt});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileDestination, ::testing::ValuesIn(destination_cases()),
                         [](const auto& p) {
                           return std::string(kind_name(p.param.kind)) +
                                  (p.param.decrypt ? "_d" : "_e");
                         });

// --- Names with newlines and bytes >= 0x80 --------------------------------

struct RawName {
  const char* label;
  std::string input;
  std::string encrypted;  // the derived name after "e"
  std::string decrypted;  // the derived name after "d" on the encrypted file
};

void PrintTo(const RawName& n, std::ostream* os) {
  *os << n.label;
}

class RawNames : public CliTest, public ::testing::WithParamInterface<RawName> {};

TEST_P(RawNames, WorkAndArePrintedRaw) {
  const RawName& n = GetParam();
  const std::string plain = random_bytes(2000, 64);
  const fs::path input = path(n.input);
  fs::create_directories(input.parent_path());
  write_file(input, plain);
  const std::string dots = dots_for_words(words_of_plain(plain.size()));

  RunResult r = run({n.input, "e", kKey});
  EXPECT_EQ(r.out, encoding_line(n.input) + dots);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(read_file(input), plain);
  EXPECT_EQ(fs::file_size(path(n.encrypted)), container_size(plain.size()));

  r = run({n.encrypted, "d", kKey});
  EXPECT_EQ(r.out, decoding_line(n.encrypted) + dots);
  EXPECT_EQ(read_file(path(n.decrypted)), plain);

  // In place, the result takes the very same name.
  r = run({n.input, "ew", kKey});
  EXPECT_EQ(r.out, encoding_line(n.input) + dots);
  EXPECT_EQ(fs::file_size(input), container_size(plain.size()));
  r = run({n.input, "dw", kKey});
  EXPECT_EQ(r.out, decoding_line(n.input) + dots);
  EXPECT_EQ(read_file(input), plain);
  EXPECT_FALSE(fs::exists(path(kTemp)));
}

INSTANTIATE_TEST_SUITE_P(
    Names, RawNames,
    ::testing::Values(
        RawName{"Newline", "new\nline.txt", "new\nline.enc", "new\nline.dec"},
        RawName{"HighBytes", "\xe9t\xe9\xff.txt", "\xe9t\xe9\xff.enc", "\xe9t\xe9\xff.dec"},
        RawName{"Both", "\n\x80\n\xfe.tar\n.gz", "\n\x80\n\xfe.enc", "\n\x80\n\xfe.dec"},
        RawName{"InSubdirectory", "d\xf6r\n.x/f\xe4le\n.txt", "d\xf6r\n.x/f\xe4le\n.enc",
                "d\xf6r\n.x/f\xe4le\n.dec"}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace corvexan::cli
