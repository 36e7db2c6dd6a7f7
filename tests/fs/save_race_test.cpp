// Another program saves over the input while an overwrite run places its
// result, as editors save: it writes a.txt.new and renames it over a.txt. The
// save comes at each step of the two orders without the exchange (the run
// stopped there by the pause build), on the tests' own FUSE server as an
// unknown server (wipe first) and as exFAT (replace first), and on exFAT and
// FAT through their FUSE drivers on loop devices; and on the tests' server
// at the very moment the run sets the input's name aside (the server holds
// that rename while the save is made underneath). Whatever the moment, the
// save is never replaced or removed, the result is kept whole, every file
// left holds the result, the original or the save, and a run that did not
// leave its result at the name says so.

#include <cstdio>
#include <string>
#include <vector>

#include "cli/spawn.hpp"
#include "end_state.hpp"
#include "fixtures.hpp"
#include "mounts.hpp"
#include "order.hpp"

namespace corvexan::fs_test {
namespace {

const std::string kSave = "the editor's new version of a.txt\n";
constexpr std::size_t kInputSize = 100 * 1024;  // two chunks of the wipe

const std::vector<std::string> kReplaceFirstPoints{
    "before-replace", "after-set-aside", "after-replace", "before-wipe",
    "during-wipe",    "before-unlink",   "after-wipe"};
const std::vector<std::string> kWipeFirstPoints{"before-wipe",   "after-set-aside", "during-wipe",
                                                "before-unlink", "before-rename",   "after-rename"};

// The editor's save: a new file renamed over the name. A file system that
// will not rename over a name leaves the save under its own.
void editor_saves(const fs::path& dir) {
  write_file(dir / "a.txt.new", kSave);
  (void)std::rename((dir / "a.txt.new").c_str(), (dir / "a.txt").c_str());
}

// Points at which the result has the input's name already, so that the save
// replaces the result itself: the run writes it again from its descriptor
// where the file system lets it read the file it holds.
bool result_named_at(const std::string& point) {
  for (const char* p : {"after-replace", "before-wipe", "during-wipe", "before-unlink",
                        "after-wipe", "after-rename"}) {
    if (point == p) return true;
  }
  return false;
}

void expect_save_kept(const fs::path& dir, const Job& job, Pass pass, const RunResult& r,
                      bool result_replaced_by_save) {
  const Seen s = look(dir);
  SCOPED_TRACE("left:" + described(s) + "\n" + r.out);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(s.anywhere(kSave)) << "the editor's save was lost";
  const bool told_lost = r.out.find("so the result could not be kept") != std::string::npos;
  EXPECT_TRUE(s.anywhere(job.result) || (result_replaced_by_save && told_lost))
      << "the result was lost";
  for (const auto& [name, bytes] : s.bytes) {
    EXPECT_TRUE(bytes == job.result || bytes == job.input || bytes == kSave)
        << name << " holds " << bytes.size()
        << " bytes that are neither the result, the original nor the save";
    if (is_rescue(name)) {
      EXPECT_NE(r.out.find(name), std::string::npos) << name << " is not told";
    }
  }
  if (!s.holds("a.txt", job.result)) {
    EXPECT_NE(r.out, pass_output(pass, "a.txt", job.plain_size)) << "a failure left unsaid";
  }
}

const Job& job_for(Pass pass) {
  static const Job encrypt = make_job(Pass::encrypt, random_bytes(kInputSize, 301));
  static const Job decrypt = make_job(Pass::decrypt, random_bytes(kInputSize, 302));
  return pass == Pass::encrypt ? encrypt : decrypt;
}

// The points of the order this build takes where `due` is (the plain-POSIX
// build always wipes first).
const std::vector<std::string>& points_of(Order due) {
  return taken_by_this_build(due) == Order::replace_first ? kReplaceFirstPoints : kWipeFirstPoints;
}

// Each point in a case directory of its own under `root`, with the input
// written through `write_dir` (the backing directory, or the mount itself).
void save_at_each_point(const fs::path& root, const fs::path& write_root,
                        const std::vector<std::string>& points) {
  const bool replace_first = &points == &kReplaceFirstPoints;
  int n = 0;
  for (const Pass pass : {Pass::encrypt, Pass::decrypt}) {
    const Job& job = job_for(pass);
    for (const std::string& point : points) {
      const std::string c = "case" + std::to_string(n++);
      SCOPED_TRACE(std::string(mode_word(pass, true)) + " at " + point + " in " + c);
      fs::create_directory(write_root / c);
      write_file(write_root / c / "a.txt", job.input);
      // FAT keeps no modes: the one its mount gives every file.
      std::error_code ignored;
      fs::permissions(write_root / c / "a.txt", fs::perms::owner_read | fs::perms::owner_write,
                      ignored);
      const fs::path dir = root / c;
      PausedRun run({"a.txt", mode_word(pass, true), kPhrase}, dir, point);
      const bool reached = run.reached();
      EXPECT_TRUE(reached) << "the run never came to " << point;
      if (reached) editor_saves(dir);
      const bool after_placed =
          result_named_at(point) && !(point == "before-wipe" && !replace_first);
      expect_save_kept(dir, job, pass, run.finish(), after_placed);
    }
  }
}

// --- The tests' own FUSE server -----------------------------------------------

struct Server {
  const char* name;
  const char* subtype;  // "exfat": trusted to keep a replaced file, so replace first
  Order order;
};

void PrintTo(const Server& s, std::ostream* os) {
  *os << s.name;
}

const Server kServers[] = {
    {"unknown_server_wipe_first", "corvexantest", Order::safe},
    {"exfat_server_replace_first", "exfat", Order::replace_first},
};

class SaveOnOwnServer : public OnOwnFs, public ::testing::WithParamInterface<Server> {
 protected:
  void SetUp() override {
    OnOwnFs::SetUp();
    if (IsSkipped()) return;
    if (auto why = cli::no_fault_build()) GTEST_SKIP() << *why;
  }
  void mount(const std::string& pause) {
    OwnFsOptions options;
    options.subtype = GetParam().subtype;
    options.pause = pause;
    mount_held(options);
  }
};

TEST_P(SaveOnOwnServer, NoSaveIsLostAtAnyStep) {
  mount("");
  if (IsSkipped()) return;
  save_at_each_point(mount_->target(), backing_, points_of(GetParam().order));
}

// The save lands just before the server renames the input's name aside: the
// run moves the save instead, finds that it is not the input, and puts it back.
TEST_P(SaveOnOwnServer, NoSaveIsLostAtTheMomentTheNameIsSetAside) {
  mount("rename:a.txt:1");
  if (IsSkipped()) return;
  const Job& job = job_for(Pass::encrypt);
  fs::create_directory(backing_ / "c");
  write_file(backing_ / "c" / "a.txt", job.input);
  set_mode(backing_ / "c" / "a.txt", 0600);
  const fs::path dir = mount_->target() / "c";
  test::Spawned run(command_line(corvexan_binary().string(), {"a.txt", "ew", kPhrase}), dir);
  const bool paused = wait_for_pause(control_, [&] { return !run.running(); });
  EXPECT_TRUE(paused) << "the run never set the input's name aside";
  if (paused) {
    editor_saves(backing_ / "c");
    let_go(control_);
  }
  const auto finished = run.finish_within(std::chrono::seconds(60));
  ASSERT_TRUE(finished) << "the run did not end";
  expect_save_kept(dir, job, Pass::encrypt, *finished, false);
  EXPECT_TRUE(look(dir).holds("a.txt", kSave)) << "the save did not keep its name";
  EXPECT_NE(finished->out.find("was replaced by another file during the run"), std::string::npos)
      << finished->out;
}

INSTANTIATE_TEST_SUITE_P(Servers, SaveOnOwnServer, ::testing::ValuesIn(kServers),
                         [](const auto& row) { return std::string(row.param.name); });

// --- exFAT and FAT on loop devices --------------------------------------------

class SaveOnMedium : public OnMedium {
 protected:
  void SetUp() override {
    if (auto why = cli::no_fault_build()) GTEST_SKIP() << *why;
    OnMedium::SetUp();
  }
};

TEST_P(SaveOnMedium, NoSaveIsLostAtAnyStep) {
  save_at_each_point(mount_->target(), mount_->target(), points_of(GetParam().order));
}

INSTANTIATE_TEST_SUITE_P(Drivers, SaveOnMedium, ::testing::ValuesIn(removable_media()),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace corvexan::fs_test
