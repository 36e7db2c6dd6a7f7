// What the result keeps of the input's access besides owner and mode: its
// POSIX access list (set and read back with setfacl and getfacl), given only
// once the result has its final name. A result left in tempfile.$$$ by a
// failure is its owner's alone, whatever the current directory's default
// list; an access list the result cannot take leaves it its owner's bits only,
// with a message.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ostream>

#include "placement_support.hpp"

namespace corvexan::cli {
namespace {

using namespace placement;
using Tree = std::vector<std::string>;

// Not the input's owner, and not in any list: reads as the owning group only.
constexpr uid_t kGroupMember = 12345;

// The access list as getfacl prints it, numerically and without the header.
std::string acl_of(const fs::path& p) {
  const std::string command = "getfacl -c -n -- '" + p.string() + "' 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  std::array<char, 256> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    out.append(buffer.data(), n);
  }
  pclose(pipe);
  return out;
}

void set_acl(const std::string& options, const fs::path& p) {
  const std::string command = "setfacl " + options + " -- '" + p.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// What getfacl prints for a file of these bits and no access list.
std::string bits_only(unsigned mode) {
  auto rwx = [](unsigned b) {
    return std::string{(b & 4) ? 'r' : '-', (b & 2) ? 'w' : '-', (b & 1) ? 'x' : '-'};
  };
  return "user::" + rwx(mode >> 6) + "\ngroup::" + rwx(mode >> 3) + "\nother::" + rwx(mode) +
         "\n\n";
}

// Whether a process of this user, in group `gid` alone, can open `p` to read.
bool readable_by(const fs::path& p, uid_t uid, gid_t gid) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    const int fd = open(p.c_str(), O_RDONLY);
    _exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> acl_blocker(const fs::path& dir) {
#ifdef CORVEXAN_PORTABLE
  return "the plain-POSIX build has no access-list interface: it copies the permission bits only";
#endif
  if (auto why = unprivileged_blocker(dir)) return why;
  if (std::system("command -v setfacl >/dev/null && command -v getfacl >/dev/null") != 0) {
    return "setfacl and getfacl (package acl) are not installed";
  }
  write_file(dir / "probe", "");
  const bool supported =
      std::system(
          ("setfacl -m u:65534:r -- '" + (dir / "probe").string() + "' 2>/dev/null").c_str()) == 0;
  fs::remove(dir / "probe");
  if (!supported) return "the test directory's file system takes no access lists";
  return std::nullopt;
}

class AccessTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (IsSkipped()) return;
    if (auto why = acl_blocker(dir_)) GTEST_SKIP() << *why;
  }

  // The input: mode 0644, then read for uid 65534 and nothing for the owning
  // group, so the group bits become the list's mask (r).
  std::string make_input(const std::string& name, const std::string& bytes) {
    write_file(path(name), bytes);
    set_mode(path(name), 0644);
    set_acl("-m u:65534:r -m g::---", path(name));
    return acl_of(path(name));
  }
};

// --- The list goes with the result ------------------------------------------

class AccessKept : public AccessTest,
                   public ::testing::WithParamInterface<std::tuple<Pass, bool>> {};

TEST_P(AccessKept, ResultHasTheInputsListAndTheGroupStaysOut) {
  const auto& [pass, overwrite] = GetParam();
  const Job job = make_job(pass, random_bytes(3000, 91));
  const std::string list = make_input("s.in", job.input);
  ASSERT_NE(list, bits_only(0644)) << "setfacl gave no list";

  const RunResult r = run({"s.in", mode_word(pass, overwrite), kPhrase});

  expect_run(r, pass_output(pass, "s.in", job.plain_size));
  const fs::path result = path(overwrite ? "s.in" : std::string("s") + suffix(pass));
  EXPECT_TRUE(read_file(result) == job.result);
  EXPECT_EQ(acl_of(result), list);
  EXPECT_EQ(permission_bits(result), 0644u) << "the group bits are the mask, r";
  EXPECT_TRUE(readable_by(result, kNobody, static_cast<gid_t>(kNobody))) << "the list lets it read";
  EXPECT_FALSE(readable_by(result, kGroupMember, 0)) << "the list keeps the group out";
}

INSTANTIATE_TEST_SUITE_P(Modes, AccessKept,
                         ::testing::Combine(::testing::Values(Pass::encrypt, Pass::decrypt),
                                            ::testing::Bool()));

// --- A list the result cannot take ----------------------------------------------

struct AclFault {
  const char* label;
  const char* fault;  // CORVEXAN_TEST_ACL_FAULT
  bool input_has_list;
  bool reported;
};

void PrintTo(const AclFault& c, std::ostream* os) {
  *os << c.label;
}

const AclFault kAclFaults[] = {
    {"not_taken", "set", true, true},
    {"unreadable", "get", true, true},
    {"not_needed", "set", false, false},
};

class AccessNotTaken : public AccessTest,
                       public ::testing::WithParamInterface<std::tuple<AclFault, Pass, bool>> {};

TEST_P(AccessNotTaken, OnlyTheOwnerMayRead) {
  if (auto why = no_fault_build()) GTEST_SKIP() << *why;
  const auto& [c, pass, overwrite] = GetParam();
  const Job job = make_job(pass, random_bytes(2000, 92));
  if (c.input_has_list) {
    make_input("s.in", job.input);
  } else {
    write_file(path("s.in"), job.input);
    set_mode(path("s.in"), 0644);
  }
  RunOptions options;
  options.fault_environment = {{"CORVEXAN_TEST_ACL_FAULT", c.fault}};

  const RunResult r = run({"s.in", mode_word(pass, overwrite), kPhrase}, options);

  const std::string tail = c.reported ? expected::access_list_not_given("s.in") : "";
  expect_run(r, pass_output(pass, "s.in", job.plain_size) + tail);
  const fs::path result = path(overwrite ? "s.in" : std::string("s") + suffix(pass));
  EXPECT_TRUE(read_file(result) == job.result);
  const unsigned bits = c.reported ? 0600u : 0644u;
  EXPECT_EQ(permission_bits(result), bits);
  EXPECT_EQ(acl_of(result), bits_only(bits));
  EXPECT_FALSE(c.reported && readable_by(result, kNobody, static_cast<gid_t>(kNobody)));
}

INSTANTIATE_TEST_SUITE_P(Faults, AccessNotTaken,
                         ::testing::Combine(::testing::ValuesIn(kAclFaults),
                                            ::testing::Values(Pass::encrypt, Pass::decrypt),
                                            ::testing::Bool()));

// --- Private until named ------------------------------------------------------------

// The current directory's default list would hand tempfile.$$$ to uid 65534;
// the run takes it off, so a result stranded there (its name is taken) is its
// owner's alone, and one placed gets the input's access and nothing more.
class PrivateUntilNamed : public AccessTest, public ::testing::WithParamInterface<Pass> {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    if (IsSkipped()) return;
    fs::create_directory(path("shared"));
    set_mode(path("shared"), 0777);
    set_acl("-d -m u:65534:rw -m g::rw -m o::rw", path("shared"));
  }
};

TEST_P(PrivateUntilNamed, StrandedResultIsTheOwnersAlone) {
  const Pass pass = GetParam();
  const Job job = make_job(pass, random_bytes(1000, 93));
  make_input("shared/s.txt", job.input);
  const std::string taken = std::string("shared/s") + suffix(pass);
  write_file(path(taken), "already here");

  const RunResult r = run({"s.txt", mode_word(pass, false), kPhrase}, from(path("shared")));

  expect_run(r, pass_output(pass, "s.txt", job.plain_size) +
                    rename_failed(name_taken(std::string("s") + suffix(pass))));
  const fs::path temp = path("shared") / kTemp;
  EXPECT_TRUE(read_file(temp) == job.result);
  EXPECT_EQ(permission_bits(temp), 0600u);
  EXPECT_EQ(acl_of(temp), bits_only(0600));
  EXPECT_FALSE(readable_by(temp, kNobody, static_cast<gid_t>(kNobody)));
}

TEST_P(PrivateUntilNamed, PlacedResultTakesTheInputsBitsOnly) {
  const Pass pass = GetParam();
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "beside the input");
    const Job job = make_job(pass, random_bytes(1000, 94));
    write_file(path("shared/s.txt"), job.input);
    set_acl("-b", path("shared/s.txt"));
    set_mode(path("shared/s.txt"), 0640);

    const RunResult r = run({"s.txt", mode_word(pass, overwrite), kPhrase}, from(path("shared")));

    expect_run(r, pass_output(pass, "s.txt", job.plain_size));
    const fs::path result =
        path("shared") / (overwrite ? "s.txt" : std::string("s") + suffix(pass));
    EXPECT_TRUE(read_file(result) == job.result);
    EXPECT_EQ(acl_of(result), bits_only(0640));
    EXPECT_FALSE(readable_by(result, kNobody, static_cast<gid_t>(kNobody)));
    for (const auto& name : entries(path("shared"))) fs::remove(path("shared") / name);
  }
}

INSTANTIATE_TEST_SUITE_P(Passes, PrivateUntilNamed,
                         ::testing::Values(Pass::encrypt, Pass::decrypt));

}  // namespace
}  // namespace corvexan::cli
