// Hostile names around a run: whatever already sits at "tempfile.$$$" or at
// the result's name (a symlink to a file elsewhere, a dangling symlink, a
// directory, a FIFO, a hard link) is never replaced, never written through
// and never followed; input names with newlines and bytes >= 0x80 work and
// are printed raw into a pipe, and with control characters as '?' on a
// terminal.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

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
                "d\xf6r\n.x/f\xe4le\n.dec"},
        RawName{"EscapeSequences", "\x1b]0;t\x07\x1b[2J\x7f\xc2\x9b.txt",
                "\x1b]0;t\x07\x1b[2J\x7f\xc2\x9b.enc", "\x1b]0;t\x07\x1b[2J\x7f\xc2\x9b.dec"}),
    [](const auto& p) { return std::string(p.param.label); });

// --- Names on a terminal ----------------------------------------------------

// Runs the binary with standard output and error on a pseudo-terminal set
// raw, so that its bytes arrive as written; what it printed until it ended.
RunResult run_on_terminal(const std::vector<std::string>& args, const fs::path& cwd) {
  termios raw{};
  cfmakeraw(&raw);
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) throw std::runtime_error("openpty");
  std::vector<std::string> words = command_line(corvexan_binary().string(), args);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(slave, STDOUT_FILENO) < 0 ||
        dup2(slave, STDERR_FILENO) < 0 || close(master) != 0 || close(slave) != 0 ||
        chdir(cwd.c_str()) != 0) {
      _exit(126);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(slave);
  RunResult r;
  std::array<char, 4096> buffer{};
  for (;;) {  // EIO once the run's side is closed
    const ssize_t n = read(master, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  r.status = test::wait_for_exit(pid);
  close(master);
  return r;
}

struct TerminalName {
  const char* label;
  std::string input;
  std::string shown;            // the input's name as the terminal gets it
  std::string shown_encrypted;  // the result's
};

void PrintTo(const TerminalName& n, std::ostream* os) {
  *os << n.label;
}

class TerminalNames : public CliTest, public ::testing::WithParamInterface<TerminalName> {};

// The run prints the encoding line, a taken name's reason (a name in parts),
// an open error and a placement's message with the name's control characters
// shown as '?'; the files keep their names byte for byte.
TEST_P(TerminalNames, ShowControlCharactersAsQuestionMarks) {
  const TerminalName& n = GetParam();
  const std::string plain = random_bytes(100, 65);
  write_file(path(n.input), plain);
  const std::string encrypted = n.input.substr(0, n.input.size() - 4) + ".enc";

  RunResult r = run_on_terminal({n.input, "e", kKey}, dir_);
  EXPECT_EQ(r.out, encoding_line(n.shown) + dots_for_words(words_of_plain(plain.size())));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(fs::file_size(path(encrypted)), container_size(plain.size()));

  r = run_on_terminal({n.input, "e", kKey}, dir_);
  EXPECT_TRUE(r.out.ends_with(rename_failed(name_taken(n.shown_encrypted)))) << r.out;

  r = run_on_terminal({"no" + n.input, "d", kKey}, dir_);
  EXPECT_EQ(r.out, "\nError opening File no" + n.shown + "\nThere is no such file.\n");
  EXPECT_EQ(r.status, 255);

  // A placement's message: the result keeps tempfile.$$$, as no name can be
  // made from a last part of dots only (the taken name's run left one).
  fs::remove(path("tempfile.$$$"));
  fs::create_directory(path("d" + n.input));
  write_file(path("d" + n.input + "/..."), plain);
  r = run_on_terminal({"d" + n.input + "/...", "e", kKey}, dir_);
  EXPECT_TRUE(r.out.ends_with("No name for the result can be made from d" + n.shown +
                              "/...: its last part is dots only.\n"))
      << r.out;
  EXPECT_EQ(r.status, 255);
}

INSTANTIATE_TEST_SUITE_P(
    Names, TerminalNames,
    ::testing::Values(
        TerminalName{"TitleAndBell", "a\x1b]0;title\x07.txt", "a?]0;title?.txt", "a?]0;title?.enc"},
        TerminalName{"CursorAndClear", "\x1b[2J\x1b[H\r\n.txt", "?[2J?[H??.txt", "?[2J?[H??.enc"},
        TerminalName{"Delete", "d\x7f.txt", "d?.txt", "d?.enc"},
        TerminalName{"Utf8C1", "\xc3\xa9t\xc2\x9b\xc2\x85.txt", "\xc3\xa9t??.txt",
                     "\xc3\xa9t??.enc"},
        TerminalName{"Latin1C1", "\xe9t\x9b\x85\xa0.txt", "\xe9t??\xa0.txt", "\xe9t??\xa0.enc"},
        TerminalName{"PlainUtf8", "\xc3\xa9t\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9.txt",
                     "\xc3\xa9t\xc3\xa9.enc"}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace corvexan::cli
