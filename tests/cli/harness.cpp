/*
 * Runs the corvexan program as a child process for the command-line tests and supplies their
 * scratch directory, file helpers and skip reasons. CliTest::run fills in the working directory
 * and calls run_corvexan, where binary_for picks the build the options call for, command_line puts
 * the emulator's words in front, and enter_run_environment is handed over as the child's
 * preparation. Code meant for a child reports failure by its return value or exit status, not by a
 * test assertion. Whether a run's memory can be read is probed once per test process and the
 * answer kept.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/securebits.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace corvexan::cli {

// The test run may name another build of the program (one with a forced
// cipher path); by default it is the corvexan built beside the tests.
fs::path corvexan_binary() {
  // A variable that is set but empty counts as not set.
  const char* chosen = std::getenv("CORVEXAN_TEST_BINARY");
  return chosen != nullptr && *chosen != '\0' ? fs::path(chosen) : fs::path(CORVEXAN_BINARY);
}

// Split at white space once, on first use: "emu -L /lib" gives three words, and an empty setting
// gives an empty vector, which callers take to mean a native run. There is no quoting, so a path
// must hold no space.
const std::vector<std::string>& emulator() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    std::istringstream in(CORVEXAN_EMULATOR);
    for (std::string word; in >> word;) w.push_back(word);
    return w;
  }();
  return words;
}

std::vector<std::string> command_line(const std::string& binary,
                                      const std::vector<std::string>& args) {
  // A copy, so that the shared emulator words stay as they are. With "emu -x" and the arguments
  // a.txt and e, the result is emu, -x, the binary, a.txt, e.
  std::vector<std::string> words = emulator();
  words.push_back(binary);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

namespace {

// Standard output becomes a pipe that nobody can ever read.
bool stdout_to_unread_pipe() {
  int p[2];
  if (pipe(p) != 0) return false;
  const bool moved = dup2(p[1], STDOUT_FILENO) == STDOUT_FILENO;
  // This was the only read end. With it gone, a write to standard output raises SIGPIPE or, where
  // that is ignored, fails with EPIPE.
  close(p[0]);
  close(p[1]);
  return moved;
}

// Sets the soft and the hard limit alike, so an unprivileged program cannot raise its soft limit
// again.
bool set_limit(int resource, rlim_t value) {
  const rlimit limit{value, value};
  return setrlimit(resource, &limit) == 0;
}

// Writes all of `text` to a file of /proc/self; no allocation, for a child
// forked from a test with threads.
bool write_proc_self(const char* file, const char* text, std::size_t size) {
  const int fd = open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // An id map must reach the kernel in a single write, so a short write is a failure and is not
  // continued.
  const bool written = write(fd, text, size) == static_cast<ssize_t>(size);
  // The close comes first in the expression so that the descriptor is released even when the write
  // failed.
  return close(fd) == 0 && written;
}

// "0 ID 1\n": the namespace's root is this one outer id. The owner of a
// non-dumpable process's files in /proc is the root of its namespace, so
// the test, as that id, may open them.
struct IdMap {
  // For id 1000 the text is "0 1000 1\n" and size is 9. There is no terminating null, so users of
  // text must go by size.
  explicit IdMap(unsigned id) {
    char* const end = text + sizeof text;
    char* at = text;
    *at++ = '0';
    *at++ = ' ';
    at = std::to_chars(at, end, id).ptr;
    *at++ = ' ';
    *at++ = '1';
    *at++ = '\n';
    size = static_cast<std::size_t>(at - text);
  }
  // A 32-bit id has at most 10 digits, which makes 15 bytes at most.
  char text[32];
  std::size_t size;
};

// Starts the build that stops itself right after the program's first
// constructor, which has made it non-dumpable by then, where a scanned run
// would be; tries its memory once it has stopped.
std::optional<std::string> probe_memory_access() {
  const std::string binary = CORVEXAN_STOP_AT_START_BINARY;
  if (binary.empty()) return "this target has no build that stops at its start";
  const pid_t child = fork();
  if (child < 0) return "fork failed: " + std::string(std::strerror(errno));
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    // If open itself returned 0 or 1, that descriptor is now standard input or output and must
    // stay open.
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || (null > 1 && close(null) != 0)) {
      _exit(127);
    }
    // 126 is kept for a refused namespace; the other failures of the child exit with 127, and the
    // parent tells them apart by this.
    if (!enter_readable_namespace()) _exit(126);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  // WUNTRACED makes the wait return when the child stops, not just when it ends.
  while (waitpid(child, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
  // Anything else than a refused namespace, or a refused read, is no
  // missing privilege: the scans then run and fail on it.
  if (!WIFSTOPPED(status) && !(WIFEXITED(status) && WEXITSTATUS(status) == 126)) {
    return std::nullopt;
  }
  if (!WIFSTOPPED(status)) {
#if defined(CORVEXAN_TSAN)
    return std::string("needs root: reading a non-dumpable run's memory (ThreadSanitizer runs a ") +
           "thread of its own in every forked child, and a process with threads cannot make a "
           "user namespace)";
#else
    return std::string(
               "needs root: reading a non-dumpable run's memory (this user cannot make a ") +
           "user namespace of its own: unshare(CLONE_NEWUSER) or its id maps refused)";
#endif
  }
  const std::string mem = "/proc/" + std::to_string(child) + "/mem";
  const int fd = open(mem.c_str(), O_RDONLY | O_CLOEXEC);
  // Saved at once, because the close and kill that follow may change errno. It means something
  // only when fd is negative.
  const int error = errno;
  if (fd >= 0) close(fd);
  (void)::kill(child, SIGKILL);
  (void)test::wait_for_exit(child);
  if (fd < 0 && (error == EACCES || error == EPERM)) {
    return "needs root: reading a non-dumpable run's memory (" + mem + ": " + std::strerror(error) +
           ")";
  }
  return std::nullopt;
}

}  // namespace

bool enter_readable_namespace() {
  // Root can open the files in /proc without a namespace of its own.
  if (geteuid() == 0) return true;
  // Both ids are read before unshare: in a new namespace without maps, the calls would return the
  // overflow id instead.
  const IdMap users(geteuid());
  const IdMap groups(getegid());
  static constexpr char kDeny[] = "deny";
  // Root there gains no capability at the exec: the run may do what the
  // user may, and no more.
  return unshare(CLONE_NEWUSER) == 0 &&
         write_proc_self("/proc/self/setgroups", kDeny, sizeof kDeny - 1) &&
         write_proc_self("/proc/self/uid_map", users.text, users.size) &&
         write_proc_self("/proc/self/gid_map", groups.text, groups.size) &&
         prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED, 0, 0, 0) == 0;
}

// An empty result means that the scans should run, either because the memory was readable or
// because the probe failed for a reason other than privilege.
std::optional<std::string> memory_unreadable() {
  static const std::optional<std::string> why = probe_memory_access();
  return why;
}

// The first case that fits decides, so a fault option wins over pause_at, and pause_at over
// stopped_at_start. With a uid, the last two cases use a copy of the binary, made once and kept
// for later runs; the fault and pause builds are used where they lie.
fs::path binary_for(const RunOptions& options) {
  if (options.read_fault_at || !options.fault_environment.empty()) {
    return CORVEXAN_READ_FAULT_BINARY;
  }
  if (options.pause_at) return CORVEXAN_PAUSE_BINARY;
  if (options.stopped_at_start) {
    if (!options.uid) return CORVEXAN_STOP_AT_START_BINARY;
    static const test::ReachableCopy shared(CORVEXAN_STOP_AT_START_BINARY, "corvexan");
    return shared.path();
  }
  if (!options.uid) return corvexan_binary();
  static const test::ReachableCopy shared(corvexan_binary(), "corvexan");
  return shared.path();
}

// Applies the options in a fixed order, since some steps undo or forbid others, and returns false
// at the first that fails.
bool enter_run_environment(const RunOptions& options) {
  if (options.readable_memory && !enter_readable_namespace()) return false;
  if (options.stdout_unread && !stdout_to_unread_pipe()) return false;
  // Closed after the pipe above is made, because pipe would otherwise take the freed numbers.
  for (const int fd : options.closed_descriptors) {
    if (close(fd) != 0) return false;
  }
  if (options.file_size_limit) {
    // Either disposition lasts through exec. Ignored, a write beyond the limit fails with EFBIG;
    // at the default, the signal ends the process.
    signal(SIGXFSZ, options.file_size_signal_default ? SIG_DFL : SIG_IGN);
    if (!set_limit(RLIMIT_FSIZE, *options.file_size_limit)) return false;
  }
  if (options.core_limit && !set_limit(RLIMIT_CORE, *options.core_limit)) return false;
  if (options.address_space_limit && !set_limit(RLIMIT_AS, *options.address_space_limit)) {
    return false;
  }
  // Must come before the setenv calls below, or clearing the environment would remove the
  // variables they set.
  if (options.stack_limit) {
    // The environment lies on the stack too: emptied, the limit measures the
    // program and not the test's environment.
    if (clearenv() != 0 || !set_limit(RLIMIT_STACK, *options.stack_limit)) return false;
  }
  if (options.read_fault_at) {
    const std::string at = std::to_string(*options.read_fault_at);
    if (setenv("CORVEXAN_TEST_READ_FAULT_AT", at.c_str(), 1) != 0) return false;
  }
  for (const auto& [name, value] : options.fault_environment) {
    if (setenv(name.c_str(), value.c_str(), 1) != 0) return false;
  }
  if (options.pause_at && setenv("CORVEXAN_TEST_PAUSE_AT", options.pause_at->c_str(), 1) != 0) {
    return false;
  }
  if (options.umask) (void)umask(*options.umask);
  if (options.uid) {
    // Groups and gid go first, because after setuid the process no longer has the privilege to
    // change them. The same number serves as uid and gid.
    if (setgroups(0, nullptr) != 0 || setgid(*options.uid) != 0 || setuid(*options.uid) != 0) {
      return false;
    }
  }
  // A uid is required because the kernel does not hold root to RLIMIT_NPROC. At 0, creating a
  // thread fails with EAGAIN.
  if (options.threads_refused) {
    // After setuid: a limit the new user already exceeds would fail the exec.
    if (!options.uid || !set_limit(RLIMIT_NPROC, 0)) return false;
    // A sanitizer build's leak check runs in a thread of its own at exit.
    const char* given = std::getenv("ASAN_OPTIONS");
    // Appended after given options, since the later setting wins: "a=1" becomes
    // "a=1:detect_leaks=0".
    std::string asan = given != nullptr && *given != '\0' ? std::string(given) + ":" : "";
    asan += "detect_leaks=0";
    if (setenv("ASAN_OPTIONS", asan.c_str(), 1) != 0) return false;
  }
  return true;
}

RunResult run_corvexan(const std::vector<std::string>& args, const RunOptions& options) {
  // The binary is chosen here in the test process, so a copy made by binary_for outlives this run.
  // The callback may hold options by reference because finish ends within the same statement.
  return test::Spawned(command_line(binary_for(options).string(), args), options.cwd,
                       [&options] { return enter_run_environment(options); })
      .finish();
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  // The stream is flushed and closed on return, so a run started afterwards sees the bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

unsigned permission_bits(const fs::path& path) {
  struct stat st {};
  // lstat looks at a symlink itself, not at its target. A failure gives 0, the same as a file
  // without permission bits.
  if (lstat(path.c_str(), &st) != 0) return 0;
  // Drops the file type and keeps the setuid, setgid and sticky bits: 0100640 becomes 0640.
  return st.st_mode & 07777;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorted, the names can be compared with a literal list such as
  // a.enc, a.txt.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> no_fault_build() {
  if (std::string(CORVEXAN_READ_FAULT_BINARY).empty()) {
    return "the build whose calls fail on demand is made for Linux only";
  }
  return std::nullopt;
}

// Fixed at compile time, and about the program under test, not the system the tests run on.
bool windows_target() {
#ifdef CORVEXAN_TARGET_WINDOWS
  return true;
#else
  return false;
#endif
}

namespace {

// Both patterns are plain substrings, case-sensitive, and both must match.
struct Unsupported {
  const char* test;   // part of "Suite.Test"
  const char* param;  // part of the printed parameter; "" for every one
  const char* reason;
};

// What a Windows program cannot be asked, or what wine does not show it.
constexpr Unsupported kOnWindows[] = {
    {"ResultMode.", "", "POSIX only: Windows files have no permission bits"},
    {"Umask.", "", "POSIX only: Windows has no umask or permission bits"},
    {"Owners.", "", "POSIX only: setuid and file owners"},
    {"UndeletableInput.", "", "POSIX only: runs as another user (setuid)"},
    {"Placement.UnwritableDestination", "", "POSIX only: runs as another user (setuid)"},
    {"Encryption.TemporaryFileInUnwritable", "", "POSIX only: runs as another user (setuid)"},
    {"AccessKept.", "", "POSIX only: access lists set with setfacl"},
    {"AccessNotTaken.", "", "POSIX only: access lists set with setfacl"},
    {"PrivateUntilNamed.", "", "POSIX only: access lists set with setfacl"},
    {"OpenFails.", "_by_user", "POSIX only: runs as another user (setuid)"},
    {"OpenFails.", "read_only_file_system",
     "wine reports a write to a read-only mount as access denied, not as write-protected"},
    {"OpenFails.", "socket", "a UNIX socket is no file wine can show a Windows program"},
    {"Interrupted.", "", "POSIX only: signals sent to the process"},
    {"CoreDumps.", "", "POSIX only: setrlimit, core files and /proc"},
    {"CoreDumpsFromStart.", "", "POSIX only: setrlimit, core files and /proc"},
    {"SmallStack.", "", "POSIX only: the stack limit would bind wine, not the program"},
    {"KeyLifetime.", "", "POSIX only: reads the run's memory through /proc"},
    {"SecretsBeforePlacement.", "", "POSIX only: reads the run's memory through /proc"},
    {"PassPhraseHidden.", "", "POSIX only: reads the run's command line through /proc"},
    {"ClosedDescriptors.", "",
     "POSIX only: descriptors closed before exec reach wine, not the program"},
    {"RawNames.", "", "Windows names are characters, and take no control characters"},
    {"TerminalNames.", "", "POSIX only: a pseudo-terminal, which wine does not give the program"},
    {"OverwritePaths.", "\"...\"", "Windows drops the trailing dots of a name"},
    {"Naming.", "\"x.\"", "Windows drops the trailing dots of a name"},
    {"Naming.", "\"...\"", "Windows drops the trailing dots of a name"},
    {"Naming.", "\"dir/...\"", "Windows drops the trailing dots of a name"},
    {"HostileDestination.", "DanglingSymlink", "wine shows no POSIX symlink to nothing"},
    {"TakenDestination.", "dangling_symlink", "wine shows no POSIX symlink to nothing"},
    {"Links.", "symlink", "wine shows a POSIX symlink as the file it points to"},
    {"HostileTest.OverwriteThroughSymlink", "",
     "wine shows a POSIX symlink as the file it points to"},
    {"EncryptionPhrases.", "\\x",
     "a Windows pass phrase is characters: these bytes are no argument there"},
    {"GcryptContainers.", "\\x",
     "a Windows pass phrase is characters: these bytes are no argument there"},
    {"WriteFailure.", "SignalDefault", "POSIX only: SIGXFSZ"},
    {"Wipe.", "SignalDefault", "POSIX only: SIGXFSZ"},
    {"ReadError.", "", "the build whose reads fail on demand is made for Linux only"},
    {"CliTest.ReadFault", "", "the build whose reads fail on demand is made for Linux only"},
};

}  // namespace

std::optional<std::string> unsupported_here() {
  if (!windows_target()) return std::nullopt;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // A test without a parameter gets "", so it matches only rows whose param is empty.
  const std::string param = info->value_param() != nullptr ? info->value_param() : "";
  for (const Unsupported& u : kOnWindows) {
    // Searching anywhere in the name passes over the prefix of a parameterized suite:
    // "Limits/WriteFailure.IsFatalAndLosesNothing/..." contains "WriteFailure.", and its printed
    // parameter "MidPassSignalDefault" contains "SignalDefault", so that case is skipped.
    if (name.find(u.test) != std::string::npos && param.find(u.param) != std::string::npos) {
      return u.reason;
    }
  }
  return std::nullopt;
}

void CliTest::SetUp() {
  // Reachable by an unprivileged user for tests that drop root.
  scratch_ = std::make_unique<ScratchDir>("corvexan-cli-");
  dir_ = scratch_->path();
  // GTEST_SKIP returns from this function alone, so a derived SetUp must check IsSkipped before it
  // goes on.
  if (auto why = unsupported_here()) GTEST_SKIP() << *why;
}

void CliTest::TearDown() {
  scratch_.reset();
}

RunResult CliTest::run(const std::vector<std::string>& args, RunOptions options) const {
  // options is a copy, so a caller can use the same options again without this directory in them.
  if (options.cwd.empty()) options.cwd = dir_;
  return run_corvexan(args, options);
}

std::string encoding_line(const std::string& file) {
  // No newline at the end: the progress dots follow the three spaces on the same line, and tests
  // append them to this string.
  return "\nEncoding file " + file + "   ";
}
std::string decoding_line(const std::string& file) {
  return "\nDecoding file " + file + "   ";
}

}  // namespace corvexan::cli
