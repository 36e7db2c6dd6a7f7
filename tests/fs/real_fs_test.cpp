// Every mode on the file systems users meet: exFAT and FAT through their
// FUSE drivers on loop devices, an overlayfs whose lower layer is a tmpfs
// (a container's root), and a bind mount of the current directory.

#include <string>
#include <vector>

#include "end_state.hpp"
#include "fixtures.hpp"
#include "mounts.hpp"
#include "order.hpp"

namespace corvexan::fs_test {
namespace {

// One run in `dir` on its a.txt, and what it must leave: the result placed.
void run_and_check(const fs::path& dir, Mode m, const Job& job, std::optional<Order> order) {
  const unsigned input_mode = permission_bits(dir / "a.txt");
  const std::vector<std::string> args{"a.txt", mode_word(m.pass, m.overwrite), kPhrase};
  const bool traced = order && m.overwrite && !trace_blocker();
  const Traced t = traced ? run_traced(args, dir) : Traced{run_corvexan(args, from(dir)), {}};
  const Seen s = look(dir);
  const std::string printed = pass_output(m.pass, "a.txt", job.plain_size);
  if (m.overwrite) {
    expect_overwrite_end(s, "a.txt", job, t.run, printed, Expect::placed);
    if (traced && s.holds("a.txt", job.result)) expect_order(t.calls, "a.txt", *order);
  } else {
    expect_plain_end(s, "a.txt", std::string("a") + suffix(m.pass), job, t.run, printed,
                     Expect::placed);
  }
  expect_no_wider_than(s, input_mode);
}

// Every mode on each size, each case in a directory of its own.
struct Case {
  std::string dir;
  Mode mode;
  Job job;
  std::string what;
};

std::vector<Case> cases(const std::vector<std::size_t>& sizes) {
  std::vector<Case> all;
  for (const std::size_t size : sizes) {
    const std::string plain = random_bytes(size, static_cast<unsigned>(size) + 3);
    for (const Mode m : kModes) {
      const std::string c = "case" + std::to_string(all.size());
      all.push_back({c, m, make_job(m.pass, plain),
                     std::string(mode_word(m.pass, m.overwrite)) + " on " + std::to_string(size) +
                         " B in " + c});
    }
  }
  return all;
}

const std::vector<std::size_t> kSizes{0, 1, 100 * 1024};

class RemovableMedium : public OnMedium {};

TEST_P(RemovableMedium, EveryModePlacesItsResult) {
  const fs::path mnt = mount_->target();
  for (const Case& c : cases(kSizes)) {
    SCOPED_TRACE(c.what);
    fs::create_directory(mnt / c.dir);
    write_file(mnt / c.dir / "a.txt", c.job.input);
    run_and_check(mnt / c.dir, c.mode, c.job, GetParam().order);
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, RemovableMedium, ::testing::ValuesIn(removable_media()),
                         [](const auto& row) { return std::string(row.param.name); });

// The merged directory of an overlayfs is one mount, though its files show
// the st_dev of the layer they come from: overwrite mode works there.
class Overlay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = mount_blocker()) GTEST_SKIP() << *why;
    root_ = std::make_unique<ScratchDir>(scratch_prefix());
    for (const char* d : {"lower", "rw", "merged"}) fs::create_directory(root_->path() / d);
    lower_ = Mount::with_mount({"-t", "tmpfs", "tmpfs"}, root_->path() / "lower");
    rw_ = Mount::with_mount({"-t", "tmpfs", "tmpfs"}, root_->path() / "rw");
    fs::create_directory(root_->path() / "rw/upper");
    fs::create_directory(root_->path() / "rw/work");
  }
  void mount_overlay() {
    const fs::path r = root_->path();
    merged_ = Mount::with_mount(
        {"-t", "overlay", "overlay", "-o",
         "lowerdir=" + (r / "lower").string() + ",upperdir=" + (r / "rw/upper").string() +
             ",workdir=" + (r / "rw/work").string()},
        r / "merged");
  }

  std::unique_ptr<ScratchDir> root_;
  std::unique_ptr<Mount> lower_;
  std::unique_ptr<Mount> rw_;
  std::unique_ptr<Mount> merged_;
};

TEST_F(Overlay, EveryModePlacesItsResultInTheMergedDirectory) {
  // The inputs are in the lower layer before the overlay is mounted.
  const std::vector<Case> all = cases(kSizes);
  for (const Case& c : all) {
    fs::create_directory(root_->path() / "lower" / c.dir);
    write_file(root_->path() / "lower" / c.dir / "a.txt", c.job.input);
    set_mode(root_->path() / "lower" / c.dir / "a.txt", 0600);
  }
  mount_overlay();
  const fs::path merged = root_->path() / "merged";
  ASSERT_NE(device_of(merged), device_of(merged / all[0].dir / "a.txt"))
      << "the overlay's files show its own st_dev here, so this does not test what it should";
  for (const Case& c : all) {
    SCOPED_TRACE(c.what);
    run_and_check(merged / c.dir, c.mode, c.job, std::nullopt);
  }
}

// The current directory, and the same directory through a bind mount: one
// st_dev, two mounts, and rename between them fails with EXDEV. Overwrite
// mode refuses up front, as for another file system.
class BindMount : public ::testing::TestWithParam<Pass> {};

TEST_P(BindMount, OverwriteIsRefusedUpFront) {
  if (auto why = mount_blocker()) GTEST_SKIP() << *why;
  const ScratchDir root(scratch_prefix());
  const fs::path real = root.path() / "real";
  fs::create_directory(real);
  fs::create_directory(root.path() / "view");
  const auto view = Mount::with_mount({"--bind", real.string()}, root.path() / "view");
  const Job job = make_job(GetParam(), random_bytes(5000, 71));
  write_file(real / "a.txt", job.input);
  set_mode(real / "a.txt", 0600);
  const std::string input = "../view/a.txt";

  const RunResult r = run_corvexan({input, mode_word(GetParam(), true), kPhrase}, from(real));

  expect_run(r, expected::other_file_system(input));
  EXPECT_EQ(entries(real), std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(read_file(real / "a.txt") == job.input) << "the input changed";
}

INSTANTIATE_TEST_SUITE_P(Passes, BindMount, ::testing::Values(Pass::encrypt, Pass::decrypt));

}  // namespace
}  // namespace corvexan::fs_test
