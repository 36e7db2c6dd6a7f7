// Encryption through the built binary: output, the container left behind,
// the long-key notice, and every way the run refuses to start.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "harness.hpp"
#include "oracle.hpp"
#include "phrases.hpp"
#include "support/size_cases.hpp"

namespace corvexan::cli {
namespace {

using expected::kFatalWrite;
using expected::kLongKeyNotice;
using expected::kTempFileExists;

// The name goes in exactly as it was given on the command line, directories included, so a case
// run with "nowhere/missing.txt" or "/dev/null" expects that whole text back. A caller appends one
// of the reason lines below.
std::string open_error(const std::string& name) {
  return "\nError opening File " + name + "\n";
}

// The lines after it that say why.
const std::string kNoSuchFile = "There is no such file.\n";
const std::string kIsDirectory = "It is a directory, not a file.\n";
const std::string kNotRegular = "It is not a regular file (a FIFO or a device, say).\n";
// Expected for "d" as much as for "e": even a mode that leaves the input as it was opens it for
// update first, so a file the run may only read is refused in each mode.
const std::string kNotWritable =
    "This run may not open it for update, which e and d need: the input must be writable.\n";
const std::string kReadOnlyFileSystem =
    "It is on a read-only file system, and e and d open the input for update.\n";

// What a finished encryption of an n-byte file prints.
std::string encoding_output(const std::string& name, std::uint64_t n) {
  // There is no newline at the end, and the long-key notice is not included; tests with long
  // phrases put it in front. For n = 1000 the file takes 1000 / 8 + 1 = 126 blocks of four words,
  // so 504 words and two dots.
  return encoding_line(name) + dots_for_words(words_of_plain(n));
}

using Files = std::vector<std::string>;
using Encryption = CliTest;

// Expected values are spelled out here where the other tests compute them, so a mistake shared by
// the program and the helpers would still show.
TEST_F(Encryption, ThousandByteReport) {
  const std::string plain = random_bytes(1000, 1);
  write_file(path("report.txt"), plain);
  const RunResult r = run({"report.txt", "e", "quilt"});
  // 504 words: dots before words 0 and 256.
  EXPECT_EQ(r.out, "\nEncoding file report.txt   ..");
  EXPECT_EQ(r.err, "");
  // A finished run and a refused one are both expected to exit with 255 in these tests. The status
  // can't tell them apart, which is why each test also checks the output and the directory
  // listing.
  EXPECT_EQ(r.status, 255);
  // The comparison covers the whole listing in order, so it also proves that tempfile.$$$ is gone
  // after a finished run.
  EXPECT_EQ(files(), (Files{"report.enc", "report.txt"}));
  EXPECT_EQ(read_file(path("report.txt")), plain);
  const std::string container = read_file(path("report.enc"));
  // 1000 is a multiple of 8, yet one more block of fill follows: 126 blocks of 8 bytes are 1008,
  // and the 4-byte length field in front makes 1012.
  ASSERT_EQ(container.size(), 1012u);
  // 1000 is 0x3E8, stored low byte first. The explicit count of 4 keeps the two zero bytes, at
  // which a plain C string would end.
  EXPECT_EQ(container.substr(0, 4), std::string("\xE8\x03\x00\x00", 4));
  expect_container_of(container, plain, working_key("quilt"));
}

class EncryptionSizes : public CliTest, public ::testing::WithParamInterface<test::SizeCase> {};

// Dots, container size and length field come from the case table and not from words_of_plain or
// container_size, so this test doesn't depend on those helpers being right. The size is also the
// seed, which gives each size its own repeatable contents.
TEST_P(EncryptionSizes, ContainerSizeDotsAndBlocks) {
  const test::SizeCase& c = GetParam();
  const std::string plain =
      random_bytes(static_cast<std::size_t>(c.plain), static_cast<unsigned>(c.plain));
  write_file(path("x.bin"), plain);
  const RunResult r = run({"x.bin", "e", "k3y"});
  EXPECT_EQ(r.out, encoding_line("x.bin") + std::string(c.dots, '.'));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(files(), (Files{"x.bin", "x.enc"}));
  EXPECT_TRUE(same_bytes(read_file(path("x.bin")), plain));
  const std::string container = read_file(path("x.enc"));
  EXPECT_EQ(container.size(), c.container);
  EXPECT_EQ(container.substr(0, 4), std::string(c.field.begin(), c.field.end()));
  expect_container_of(container, plain, working_key("k3y"));
}

INSTANTIATE_TEST_SUITE_P(AroundBoundaries, EncryptionSizes, ::testing::ValuesIn(test::kSizeCases));

// The working key reaches the cipher as the rule gives it, bytes >= 0x80
// included.
class EncryptionPhrases : public CliTest, public ::testing::WithParamInterface<std::string> {};

// 80 bytes fill ten blocks exactly, so the container holds an eleventh made of fill alone. Phrases
// may be short or long, hence notice_for, whose text must come before the encoding line.
TEST_P(EncryptionPhrases, ContainerMatchesLibgcrypt) {
  const std::string plain = random_bytes(80, 8);
  write_file(path("p.txt"), plain);
  const RunResult r = run({"p.txt", "e", GetParam()});
  EXPECT_EQ(r.out, notice_for(GetParam()) + encoding_output("p.txt", plain.size()));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(files(), (Files{"p.enc", "p.txt"}));
  expect_container_of(read_file(path("p.enc")), plain, working_key(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Phrases, EncryptionPhrases, ::testing::ValuesIn(kPhrases));

// One file encrypted under each name and phrase, in one directory: only the
// first eight characters of a phrase count, and the rest brings the notice;
// names and phrases are data, never format strings.
struct NamedRun {
  // The notice is given per row and not computed from the phrase, so the limit itself is tested:
  // "quiltqui" has eight characters and brings none, "quiltquil" has nine and does.
  std::string file, result, phrase;
  bool notice;
};

// The first three phrases share their first eight characters, which the test relies on when it
// compares their containers. "50%off%n" is exactly eight characters long, so the conversion in it
// is tried without the notice, while the last row tries one with it.
const NamedRun kNamedRuns[] = {{"a.txt", "a.enc", "quiltqui", false},
                               {"b.txt", "b.enc", "quiltquil", true},
                               {"c.txt", "c.enc", "quiltquilt and more", true},
                               {"100%s.txt", "100%s.enc", "50%off%n", false},
                               {"%d%n%x.txt", "%d%n%x.enc", "%s%s%s%n%n", true}};

// The runs share a directory and nothing is removed between them, so the listing at the end holds
// five pairs and would show a stray file from any run. A name treated as a format string would
// change the printed line or the result's name.
TEST_F(Encryption, OnlyEightPhraseCharactersCountAndNamesAreLiteral) {
  const std::string plain = random_bytes(600, 7);
  for (const NamedRun& c : kNamedRuns) {
    SCOPED_TRACE(c.file + " " + c.phrase);
    write_file(path(c.file), plain);
    const RunResult r = run({c.file, "e", c.phrase});
    EXPECT_EQ(r.out, (c.notice ? kLongKeyNotice : "") + encoding_output(c.file, plain.size()));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(read_file(path(c.file)), plain);
    expect_container_of(read_file(path(c.result)), plain, working_key(c.phrase));
  }
  EXPECT_EQ(files(), (Files{"%d%n%x.enc", "%d%n%x.txt", "100%s.enc", "100%s.txt", "a.enc", "a.txt",
                            "b.enc", "b.txt", "c.enc", "c.txt"}));
  const std::string eight = read_file(path("a.enc"));
  // Byte equality can be asked for because a container depends on nothing but the plain bytes and
  // the working key; the same input under the same eight characters gives the same file.
  EXPECT_EQ(read_file(path("b.enc")), eight);
  EXPECT_EQ(read_file(path("c.enc")), eight);
  expect_container_of(eight, plain, working_key("quiltqui"));
}

// The phrase is one character over the limit and the input is absent, so both messages are due.
// Their order shows that the phrase is handled before the input is opened.
TEST_F(Encryption, LongKeyNoticeComesBeforeTheOpenError) {
  const RunResult r = run({"missing.txt", "e", "123456789"});
  EXPECT_EQ(r.out, kLongKeyNotice + open_error("missing.txt") + kNoSuchFile);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(files(), Files{});
}

// Inputs that cannot be opened for update, in both modes, each with the line
// that says why.
struct OpenCase {
  const char* label;
  // The name is passed to the run as it stands and is relative to the test's directory, except for
  // the device. The label becomes part of a GoogleTest name, so it must keep to letters, digits
  // and underscores and be unique in the table.
  std::string name;
  // Makes the input in the test's directory; why it cannot be made, if so.
  std::function<std::optional<std::string>(const fs::path& dir)> setup;
  // Empty means that the run keeps the user of the test process. A value needs root to switch to,
  // and the test skips the case without it.
  std::optional<uid_t> uid;
  std::string reason;
};

// Permissions are set after writing, because a file that already had mode 0444 or 0000 would
// refuse the write to anyone but root. The empty result means success, so a setup can return this
// call directly.
std::optional<std::string> make_file(const fs::path& p, fs::perms perms) {
  write_file(p, "contents");
  fs::permissions(p, perms);
  return std::nullopt;
}

constexpr fs::perms kReadableByAll =
    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

// A writable file on a file system mounted read-only: a tmpfs remounted so.
std::optional<std::string> make_file_on_read_only_mount(const fs::path& dir) {
  // The order matters: mount writable, create the file, then remount read-only, since nothing
  // could be created afterwards. Root may still be denied mounting, in a container for example, so
  // a failed mount becomes a reason to skip and not a test failure.
  if (geteuid() != 0) return "needs root: mounting (a tmpfs, remounted read-only)";
  const fs::path mnt = dir / "mnt";
  fs::create_directory(mnt);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
    return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
  }
  // Mode 0644 lets the owner write, so the permission bits give no ground for refusal and the
  // read-only file system is the one reason left to report.
  make_file(mnt / "ro.txt", fs::perms::owner_read | fs::perms::owner_write | kReadableByAll);
  if (mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    return std::string("cannot remount the tmpfs read-only: ") + std::strerror(errno);
  }
  return std::nullopt;
}

// A UNIX socket's name, which open refuses (ENXIO): the name says what it is.
std::optional<std::string> make_socket(const fs::path& p) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is turned down too, because one byte must remain for the
  // terminating zero. The copy below leaves that zero out; it comes from the address having been
  // zeroed above.
  if (p.native().size() >= sizeof address.sun_path) return "the socket's path is too long";
  std::memcpy(address.sun_path, p.c_str(), p.native().size());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return std::string("no socket: ") + std::strerror(errno);
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // Closing the descriptor doesn't remove the bound name, so the directory entry that the case
  // needs stays behind.
  close(fd);
  if (!bound) return std::string("cannot bind a socket here: ") + std::strerror(errno);
  return std::nullopt;
}

// For inputs that need no preparation, either because they must be absent or because the system
// provides them. Returning no reason lets the test go ahead.
const auto kNothing = [](const fs::path&) -> std::optional<std::string> { return std::nullopt; };

// The 0444, 0400 and 0000 rows without a uid expect the same refusal whoever runs the suite, root
// included, although permission bits alone don't stop root from opening a file. The row for uid
// 65534 repeats 0444 for a user who isn't the owner.
const OpenCase kOpenCases[] = {
    {"missing", "missing.txt", kNothing, {}, kNoSuchFile},
    {"missing_directory", "nowhere/missing.txt", kNothing, {}, kNoSuchFile},
    {"directory",
     "folder",
     [](const fs::path& d) -> std::optional<std::string> {
       fs::create_directory(d / "folder");
       return std::nullopt;
     },
     {},
     kIsDirectory},
    {"device", "/dev/null", kNothing, {}, kNotRegular},
    {"socket",
     "socket",
     [](const fs::path& d) { return make_socket(d / "socket"); },
     {},
     kNotRegular},
    {"read_only_0444",
     "ro.txt",
     [](const fs::path& d) { return make_file(d / "ro.txt", kReadableByAll); },
     {},
     kNotWritable},
    {"read_only_0444_by_user", "ro.txt",
     [](const fs::path& d) { return make_file(d / "ro.txt", kReadableByAll); }, 65534,
     kNotWritable},
    {"read_only_0400",
     "ro.txt",
     [](const fs::path& d) { return make_file(d / "ro.txt", fs::perms::owner_read); },
     {},
     kNotWritable},
    {"no_permissions_0000",
     "ro.txt",
     [](const fs::path& d) { return make_file(d / "ro.txt", fs::perms::none); },
     {},
     kNotWritable},
    // Writable by its owner only, run by someone else.
    {"not_writable_by_user", "root.txt",
     [](const fs::path& d) {
       // Cases with a uid go ahead only when the test process is root, so the file belongs to
       // root, and 65534 may read it but not write it.
       return make_file(d / "root.txt",
                        fs::perms::owner_read | fs::perms::owner_write | kReadableByAll);
     },
     65534, kNotWritable},
    {"read_only_file_system", "mnt/ro.txt", make_file_on_read_only_mount, {}, kReadOnlyFileSystem},
};

// GoogleTest finds this through the argument's namespace and prints the label for a failing case;
// otherwise it would dump the bytes of the object.
void PrintTo(const OpenCase& c, std::ostream* os) {
  *os << c.label;
}

class OpenFails : public CliTest,
                  public ::testing::WithParamInterface<std::tuple<OpenCase, std::string>> {
 protected:
  // The read-only mount's case leaves a mount behind; nothing else is one.
  void TearDown() override {
    (void)umount2(path("mnt").c_str(), MNT_DETACH);
    // The detach has to come first: a mounted read-only tmpfs can't be emptied and its mount point
    // can't be removed. In the other cases there is nothing to unmount and the ignored call simply
    // fails.
    CliTest::TearDown();
  }
};

TEST_P(OpenFails, ReportsTheFileWithTheReasonAndCreatesNothing) {
  const auto& [c, mode] = GetParam();
  if (c.uid && geteuid() != 0) {
    GTEST_SKIP() << "needs root: changing user (runs as uid " << *c.uid << ")";
  }
  // Setup runs before the listing and the permissions are recorded, so what it creates counts as
  // the state to be kept and not as something the run left behind.
  if (auto why = c.setup(dir_)) GTEST_SKIP() << *why;
  const Files before = files();
  // False for missing names, the directory, the socket and the device, whose contents and
  // permissions are then not checked.
  const bool regular = fs::is_regular_file(path(c.name));
  const auto perms = regular ? permission_bits(path(c.name)) : 0u;
  RunOptions options;
  options.uid = c.uid;
  const RunResult r = run({c.name, mode, "quilt"}, options);
  EXPECT_EQ(r.out, open_error(c.name) + c.reason);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(files(), before);
  if (regular) {
    // Must stay ahead of the step that may add the owner's read bit, or the test would compare its
    // own change.
    EXPECT_EQ(permission_bits(path(c.name)), perms);
    // Mode 0000 keeps the contents from anyone but root: readable for the check.
    if (access(path(c.name).c_str(), R_OK) != 0) {
      fs::permissions(path(c.name), fs::perms::owner_read, fs::perm_options::add);
    }
    EXPECT_EQ(read_file(path(c.name)), "contents");
  }
  // An overwriting mode puts the result in the input's place, and as root that could turn
  // /dev/null into a regular file for the whole machine. This check would reveal it.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

INSTANTIATE_TEST_SUITE_P(Inputs, OpenFails,
                         ::testing::Combine(::testing::ValuesIn(kOpenCases),
                                            ::testing::Values("e", "d", "ew", "dw")),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).label) + "_" +
                                  std::get<1>(p.param);
                         });

// If the run blocks opening the FIFO, opening its other end after a while
// lets it go on, so the test fails instead of hanging.
class FifoWatchdog {
 public:
  // The thread starts in the constructor and waits up to 20 seconds. Create the object just before
  // the run, and ask fired() after the run has ended but before the object goes out of scope.
  explicit FifoWatchdog(fs::path fifo)
      : fifo_(std::move(fifo)), thread_([this](std::stop_token stop) { watch(stop); }) {}
  // The request wakes the waiting thread at once, so a normal run doesn't sit out the 20 seconds.
  // The join follows in the destructor of thread_.
  ~FifoWatchdog() { thread_.request_stop(); }
  bool fired() const { return fired_; }

 private:
  void watch(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is constantly false, so a spurious wake-up can't end the wait. The call then
    // returns false both on time-out and on a stop request, and the second test is what tells the
    // two apart.
    if (cv.wait_for(lock, stop, std::chrono::seconds(20), [] { return false; }) ||
        stop.stop_requested()) {
      return;
    }
    // Set before the FIFO is opened, because that open is what releases a blocked run; the test
    // may read the flag as soon as the run returns.
    fired_ = true;
    // Opening for both reading and writing supplies whichever end the run is waiting for, and on
    // Linux it doesn't itself wait for a partner.
    const int fd = open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }

  fs::path fifo_;
  std::atomic<bool> fired_{false};
  // Declared last on purpose: members are built in order, so the path and the flag exist before
  // the thread uses them, and they are destroyed only after the thread has been joined.
  std::jthread thread_;
};

TEST_F(Encryption, FifoIsRefusedWithoutBlocking) {
  ASSERT_EQ(mkfifo(path("pipe.txt").c_str(), 0666), 0);
  for (const char* mode : {"e", "d"}) {
    SCOPED_TRACE(mode);
    RunResult r;
    bool blocked = false;
    {
      // Each mode gets its own watchdog in its own scope, so the 20 seconds start afresh and the
      // earlier thread has ended before the next run begins.
      FifoWatchdog watchdog(path("pipe.txt"));
      r = run({"pipe.txt", mode, "quilt"});
      blocked = watchdog.fired();
    }
    EXPECT_FALSE(blocked) << "the run blocked on the FIFO";
    EXPECT_EQ(r.out, open_error("pipe.txt") + kNotRegular);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(files(), Files{"pipe.txt"});
  }
}

// Something named tempfile.$$$ already in the current directory ("work");
// "outside" lies beyond it.
struct TempCase {
  const char* label;
  std::function<void(const fs::path& work, const fs::path& outside)> setup;
};

// The two symlinks catch a run that creates the name without insisting that it be new: such an
// open follows the link, and would truncate target.txt or bring absent.txt into being outside the
// working directory.
const TempCase kTempCases[] = {
    {"regular_file", [](const fs::path& work,
                        const fs::path&) { write_file(work / "tempfile.$$$", "earlier result"); }},
    {"symlink_to_file_outside",
     [](const fs::path& work, const fs::path& outside) {
       write_file(outside / "target.txt", "not to be touched");
       fs::create_symlink(outside / "target.txt", work / "tempfile.$$$");
     }},
    {"dangling_symlink",
     [](const fs::path& work, const fs::path& outside) {
       fs::create_symlink(outside / "absent.txt", work / "tempfile.$$$");
     }},
    {"directory",
     [](const fs::path& work, const fs::path&) { fs::create_directory(work / "tempfile.$$$"); }},
};

void PrintTo(const TempCase& c, std::ostream* os) {
  *os << c.label;
}

class TempExists : public CliTest,
                   public ::testing::WithParamInterface<std::tuple<TempCase, std::string>> {};

// The working directory lies inside the test's directory, so two listings are compared:
// entries(work) for what the run could leave beside its input, and files() for what it could reach
// through a link.
TEST_P(TempExists, RefusedAndEverythingKept) {
  const auto& [c, mode] = GetParam();
  const fs::path work = path("work");
  fs::create_directory(work);
  c.setup(work, dir_);
  const std::string plain = random_bytes(300, 3);
  write_file(work / "a.txt", plain);
  const Files before = entries(work);
  const Files outside_before = files();
  // is_regular_file follows links, so the link to target.txt is read through as well. The
  // directory and the dangling link give an empty string, which is never compared.
  const std::string temp_before =
      fs::is_regular_file(work / "tempfile.$$$") ? read_file(work / "tempfile.$$$") : std::string();
  RunOptions options;
  options.cwd = work;
  const RunResult r = run({"a.txt", mode, "quilt"}, options);
  EXPECT_EQ(r.out, kTempFileExists);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(entries(work), before);
  EXPECT_EQ(files(), outside_before);
  EXPECT_EQ(read_file(work / "a.txt"), plain);
  if (fs::is_regular_file(work / "tempfile.$$$")) {
    EXPECT_EQ(read_file(work / "tempfile.$$$"), temp_before);
  }
  if (fs::exists(path("target.txt"))) {
    EXPECT_EQ(read_file(path("target.txt")), "not to be touched");
  }
  EXPECT_FALSE(fs::exists(path("absent.txt")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, TempExists,
                         ::testing::Combine(::testing::ValuesIn(kTempCases),
                                            ::testing::Values("e", "d", "ew")),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).label) + "_" +
                                  std::get<1>(p.param);
                         });

// A free name that cannot be made: the reason follows the message.
TEST_F(Encryption, TemporaryFileInUnwritableDirectoryGivesTheReason) {
  // The directory is root's with mode 0755, so uid 65534 can enter and read it but can't create
  // tempfile.$$$ there.
  if (geteuid() != 0) GTEST_SKIP() << "needs root: changing user (runs as uid 65534)";
  fs::create_directory(path("ro"));
  fs::permissions(path("ro"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  write_file(path("ro/a.txt"), "text");
  // The input is handed to the user of the run so that it can be opened for update. Otherwise
  // there would be a second ground for refusal and the directory might not be the one reported.
  ASSERT_EQ(chown(path("ro/a.txt").c_str(), 65534, 65534), 0);
  for (const char* mode : {"e", "d"}) {
    SCOPED_TRACE(mode);
    RunOptions options;
    options.cwd = path("ro");
    options.uid = 65534;
    const RunResult r = run({"a.txt", mode, "quilt"}, options);
    EXPECT_EQ(
        r.out,
        "\nError opening temporary file\nThe current directory is not writable by this run.\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(entries(path("ro")), Files{"a.txt"});
  }
}

// tempfile.$$$ was reported taken, but nothing is there when the run looks
// (another run removed its own an instant earlier): the run tries once more,
// and says so only when that happens twice.
TEST_F(Encryption, TemporaryFileThatVanishesIsTriedAgain) {
  if (auto why = no_fault_build()) GTEST_SKIP() << *why;
  const std::string plain = random_bytes(700, 5);
  write_file(path("a.txt"), plain);
  // The value is how many attempts are to find the name taken. With "1" the second attempt
  // succeeds and the output is that of an ordinary run; with "2" the retry fails too and the run
  // gives up.
  for (const char* refusals : {"1", "2"}) {
    SCOPED_TRACE(refusals);
    // Clears the result of the first pass, so that the listing after the second shows whether that
    // run made one. On the first pass there is nothing to remove, which is not an error.
    fs::remove(path("a.enc"));
    RunOptions options;
    options.fault_environment = {{"CORVEXAN_TEST_TEMP_TAKEN", refusals}};
    const RunResult r = run({"a.txt", "e", "quilt"}, options);
    EXPECT_EQ(r.status, 255);
    if (std::string(refusals) == "1") {
      EXPECT_EQ(r.out, encoding_line("a.txt") + dots_for_words(words_of_plain(plain.size())));
      EXPECT_EQ(files(), (Files{"a.enc", "a.txt"}));
    } else {
      EXPECT_EQ(r.out,
                "\nError opening temporary file\nAnother process keeps making and removing "
                "tempfile.$$$ in this directory; try again.\n");
      EXPECT_EQ(files(), Files{"a.txt"});
    }
  }
}

// Here the file in the way is the input itself. Creating the temporary file over it would destroy
// the data before it was read, so the run refuses in each mode tried, overwriting included.
TEST_F(Encryption, InputNamedLikeTheTemporaryFileIsNotTruncated) {
  const std::string plain = random_bytes(700, 4);
  write_file(path("tempfile.$$$"), plain);
  for (const char* mode : {"e", "ew", "d"}) {
    SCOPED_TRACE(mode);
    const RunResult r = run({"tempfile.$$$", mode, "quilt"});
    EXPECT_EQ(r.out, kTempFileExists);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(files(), Files{"tempfile.$$$"});
    EXPECT_EQ(read_file(path("tempfile.$$$")), plain);
  }
}

TEST_F(Encryption, InputAboveTheLengthFieldLimitIsRefused) {
  write_file(path("big"), "");
  // 2147483648 is 2^31, one more than a signed 32-bit length can hold. Resizing an empty file
  // leaves a hole on file systems that support it, so no 2 GiB are written.
  fs::resize_file(path("big"), 2147483648);
  const RunResult r = run({"big", "e", "quilt"});
  EXPECT_EQ(r.out, "\nFile big too large: at most 2147483647 bytes can be encoded\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(files(), Files{"big"});
  EXPECT_EQ(fs::file_size(path("big")), 2147483648u);
}

// The largest encodable size starts encrypting; a small file-size limit ends
// the run at its first writes instead of producing 2 GiB.
TEST_F(Encryption, LargestEncodableSizeIsAccepted) {
  write_file(path("big"), "");
  fs::resize_file(path("big"), 2147483647);
  RunOptions options;
  options.file_size_limit = 65536;
  const RunResult r = run({"big", "e", "quilt"}, options);
  const std::string head = encoding_line("big");
  const std::string& tail = kFatalWrite;
  // Guards the arithmetic below: sizes are unsigned, so with a shorter output the subtraction
  // would wrap and substr would throw.
  ASSERT_GE(r.out.size(), head.size() + tail.size()) << r.out;
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  // How many dots appear before the failed write is noticed depends on buffering, so the test asks
  // only that nothing but dots stands between the two messages. None at all would pass too.
  const std::string middle = r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
  EXPECT_EQ(middle.find_first_not_of('.'), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 255);
  // The partly written result stays in the temporary file.
  EXPECT_EQ(files(), (Files{"big", "tempfile.$$$"}));
  const std::string temp = read_file(path("tempfile.$$$"));
  EXPECT_LE(temp.size(), 65536u);
  ASSERT_GE(temp.size(), 4u);
  // The length field is the first thing in the file, FF FF FF 7F, and holds the full input size
  // although the blocks after it were cut short.
  EXPECT_EQ(temp.substr(0, 4), le32(std::int32_t{2147483647}));
}

// A path longer than 99 characters names exactly that file, even when a file
// named by its first 99 characters exists too.
TEST_F(Encryption, LongPathIsUsedWhole) {
  // The directory part has 50 + 1 + 30 = 81 characters and the whole name 81 + 1 + 44 = 126. Its
  // first 99 characters end after 17 of the 40 'p's, so the decoy is a valid file name in the same
  // directory.
  const std::string dir = std::string(50, 'd') + "/" + std::string(30, 'e');
  const std::string base = std::string(40, 'p');
  const std::string name = dir + "/" + base + ".txt";
  ASSERT_GT(name.size(), 99u);
  fs::create_directories(path(dir));
  const std::string plain = random_bytes(1500, 5);
  write_file(path(name), plain);
  const std::string cut = name.substr(0, 99);
  write_file(path(cut), "decoy");
  const RunResult r = run({name, "e", "quilt"});
  EXPECT_EQ(r.out, encoding_output(name, plain.size()));
  EXPECT_EQ(r.status, 255);
  // This listing shows the top level alone, so the long directory is its one entry; the files
  // inside are checked separately. A result or temporary file dropped in the current directory
  // would appear here.
  EXPECT_EQ(files(), Files{std::string(50, 'd')});
  EXPECT_EQ(entries(path(dir)), (Files{cut.substr(dir.size() + 1), base + ".enc", base + ".txt"}));
  EXPECT_EQ(read_file(path(name)), plain);
  EXPECT_EQ(read_file(path(cut)), "decoy");
  expect_container_of(read_file(path(dir + "/" + base + ".enc")), plain, working_key("quilt"));
}

// Only a second character 'w' overwrites; anything after it is ignored.
struct ModeCase {
  const char* mode;
  bool overwrites;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << '"' << c.mode << '"';
}

class EncryptionModes : public CliTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(EncryptionModes, OverwriteOnlyWithW) {
  const ModeCase c = GetParam();
  const std::string plain = random_bytes(333, 6);
  write_file(path("a.txt"), plain);
  const RunResult r = run({"a.txt", c.mode, "quilt"});
  EXPECT_EQ(r.out, encoding_output("a.txt", plain.size()));
  EXPECT_EQ(r.status, 255);
  // When overwriting, the container takes the input's own name and no .enc file may appear.
  // Otherwise the input must keep its bytes and the container stands beside it.
  if (c.overwrites) {
    EXPECT_EQ(files(), Files{"a.txt"});
    expect_container_of(read_file(path("a.txt")), plain, working_key("quilt"));
  } else {
    EXPECT_EQ(files(), (Files{"a.enc", "a.txt"}));
    EXPECT_EQ(read_file(path("a.txt")), plain);
    expect_container_of(read_file(path("a.enc")), plain, working_key("quilt"));
  }
}

// "eW" shows that the comparison is case-sensitive, and "ewx" and "eww" that a third character
// changes nothing.
INSTANTIATE_TEST_SUITE_P(Modes, EncryptionModes,
                         ::testing::Values(ModeCase{"e", false}, ModeCase{"ex", false},
                                           ModeCase{"ee", false}, ModeCase{"eW", false},
                                           ModeCase{"ew", true}, ModeCase{"ewx", true},
                                           ModeCase{"eww", true}));

}  // namespace
}  // namespace corvexan::cli
