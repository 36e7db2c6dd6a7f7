// A stranger replaces or removes tempfile.$$$ while the run waits on the
// operation that gives its result a name, over a FUSE file system without
// the exchange: the moment after the run's last check of tempfile.$$$. The
// change is made in the backing directory (the kernel holds the directory's
// lock during the operation), on a file system whose nodes are the backing
// files themselves, so the run sees it as it would on a disk. Whatever the
// run then finds, nothing is lost: the result (and the original, where it
// was not wiped yet) is kept whole, under a name or in a rescue file the run
// names; no stranger's file is lost either, and nothing else is left.

#include <chrono>
#include <string>
#include <vector>

#include "end_state.hpp"
#include "fixtures.hpp"
#include "mounts.hpp"
#include "order.hpp"

namespace corvexan::fs_test {
namespace {

enum class Change { replace_temp, remove_temp };

struct Attack {
  const char* name;
  const char* refuse;   // what the file system refuses besides the exchange
  const char* subtype;  // "exfat": the result replaces the input first
  Pass pass;
  bool overwrite;
  const char* pause;  // as corvexan_held_fs's --pause takes it
  Change change;
};

void PrintTo(const Attack& a, std::ostream* os) {
  *os << a.name;
}

constexpr const char* kUnknown = "corvexantest";
// The rename (or link) that gives the result its name, or the removal of
// the old file's last name (the free tempfile.NNN the input's name was set
// aside to) in the order that wipes first. The first removal of
// tempfile.001 is tempfile.$$$'s own first name: FUSE has no unnamed files,
// so tempfile.$$$ is made and locked as tempfile.001 and linked to its name.
constexpr const char* kAtTakingTheName = "";
constexpr const char* kAtRemovingTheInput = "unlink:tempfile.001:2";

std::string pause_of(const Attack& a) {
  if (*a.pause != '\0') return a.pause;
  const std::string name = a.overwrite ? "a.txt" : std::string("a") + suffix(a.pass);
  return "rename+link:" + name + ":1";
}

const Attack kAttacks[] = {
    {"safe_ew_temp_replaced", "", kUnknown, Pass::encrypt, true, kAtTakingTheName,
     Change::replace_temp},
    {"safe_dw_temp_removed", "", kUnknown, Pass::decrypt, true, kAtTakingTheName,
     Change::remove_temp},
    {"safe_ew_temp_replaced_at_removal", "", kUnknown, Pass::encrypt, true, kAtRemovingTheInput,
     Change::replace_temp},
    {"no_links_dw_temp_replaced", "link,xattr", kUnknown, Pass::decrypt, true, kAtTakingTheName,
     Change::replace_temp},
    {"plain_e_temp_replaced", "link", kUnknown, Pass::encrypt, false, kAtTakingTheName,
     Change::replace_temp},
    {"plain_d_temp_removed", "link", kUnknown, Pass::decrypt, false, kAtTakingTheName,
     Change::remove_temp},
    {"replace_first_ew_temp_replaced", "link,xattr", "exfat", Pass::encrypt, true, kAtTakingTheName,
     Change::replace_temp},
    {"replace_first_dw_temp_removed", "link,xattr", "exfat", Pass::decrypt, true, kAtTakingTheName,
     Change::remove_temp},
};

class StrangerAtPause : public OnOwnFs, public ::testing::WithParamInterface<Attack> {
 protected:
  void SetUp() override {
    OnOwnFs::SetUp();
    if (IsSkipped()) return;
    const Attack& a = GetParam();
    OwnFsOptions options;
    options.refuse = a.refuse;
    options.subtype = a.subtype;
    options.pause = pause_of(a);
    mount_held(options);
  }
};

TEST_P(StrangerAtPause, NothingIsLost) {
  const Attack& a = GetParam();
  const Job job = make_job(a.pass, random_bytes(3000, 61));
  const std::string stranger = "a stranger's file, not the result\n";
  fs::create_directory(backing_ / "c");
  write_file(backing_ / "c" / "a.txt", job.input);
  set_mode(backing_ / "c" / "a.txt", 0600);
  const fs::path dir = mount_->target() / "c";

  test::Spawned run(
      command_line(corvexan_binary().string(), {"a.txt", mode_word(a.pass, a.overwrite), kPhrase}),
      dir);
  const bool paused = wait_for_pause(control_, [&] { return !run.running(); });
  if (paused) {
    const fs::path temp = backing_ / "c" / kTemp;
    if (a.pause == kAtRemovingTheInput) {
      EXPECT_EQ(read_file(backing_ / "c" / "tempfile.001"), std::string(job.input.size(), '0'))
          << "the pause is not at the removal of the wiped old file";
    }
    if (a.change == Change::replace_temp) {
      write_file(backing_ / "c" / "stranger", stranger);
      set_mode(backing_ / "c" / "stranger", 0600);
      fs::rename(backing_ / "c" / "stranger", temp);
    } else {
      fs::remove(temp);
    }
    let_go(control_);
  }
  const auto finished = run.finish_within(std::chrono::seconds(60));
  ASSERT_TRUE(finished) << "the run did not end";
  const RunResult& r = *finished;
  EXPECT_TRUE(paused) << "the run never came to " << pause_of(a) << ": " << r.out;

  const Seen s = look(dir);
  SCOPED_TRACE("left:" + described(s));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out, pass_output(a.pass, "a.txt", job.plain_size)) << "the run said nothing";
  EXPECT_TRUE(s.anywhere(job.result)) << "the result is lost: " << r.out;
  if (a.change == Change::replace_temp) {
    EXPECT_TRUE(s.anywhere(stranger)) << "the stranger's file is lost";
  }
  // The original goes before the result has the name only in the order
  // that wipes first, where the result is the whole copy kept.
  const Order due = std::string(a.subtype) == "exfat" ? Order::replace_first : Order::safe;
  if (!a.overwrite || taken_by_this_build(due) == Order::replace_first) {
    EXPECT_TRUE(s.anywhere(job.input)) << "the original is lost: " << r.out;
  }
  if (!a.overwrite) {
    EXPECT_TRUE(s.holds("a.txt", job.input)) << "the input changed";
  }
  for (const auto& [name, bytes] : s.bytes) {
    // No partial copy, wiped old file or empty reservation is left behind.
    EXPECT_TRUE(bytes == job.result || bytes == job.input || bytes == stranger)
        << name << " is left holding " << bytes.size()
        << " bytes that are neither the result, the original nor the stranger's file";
    if (!is_rescue(name)) continue;
    if (bytes == job.result) {
      EXPECT_NE(r.out.find(words::result_rescued(name)), std::string::npos) << r.out;
    } else if (bytes == job.input) {
      EXPECT_NE(r.out.find(words::old_file_rescued(name)), std::string::npos) << r.out;
    } else {
      EXPECT_NE(bytes, stranger) << name << " is a copy of the stranger's file";
    }
  }
  expect_no_wider_than(s, 0600);
}

INSTANTIATE_TEST_SUITE_P(Attacks, StrangerAtPause, ::testing::ValuesIn(kAttacks),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace corvexan::fs_test
