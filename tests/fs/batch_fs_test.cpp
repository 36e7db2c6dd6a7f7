// corvexan-batch on the file systems users meet, in place and with -o, both
// ways: tmpfs, ext4 on a loop device, exFAT and FAT through their FUSE
// drivers, the tests' own FUSE file system (an unknown server, so the
// wipe-first order), an overlayfs and a bind mount. Then a full file system,
// and 500 files with eight jobs on FAT.
#include <string>
#include <vector>

#include "batch/harness.hpp"
#include "mounts.hpp"
#include "support/scratch_dir.hpp"

namespace corvexan::fs_test {
namespace {

using batch_test::batch_binary;
using batch_test::corvexan_result;
using batch_test::read_file;
using batch_test::tree;
using batch_test::write_file;
using test::ScratchDir;
using ::testing::HasSubstr;

// A run of corvexan-batch in `cwd`.
test::Finished batch(std::vector<std::string> args, const fs::path& cwd) {
  args.insert(args.begin(), batch_binary());
  test::Spawned run(args, cwd);
  return run.finish();
}

// The files of a tree: name to bytes.
using Files = std::vector<std::pair<std::string, std::string>>;

// `count` files, one in three in sub/ (or, with `per_directory`, that many
// to a directory: FAT's servers look a name up in a directory's whole list).
Files make_tree(const fs::path& dir, int count, std::size_t size, int per_directory = 0) {
  Files files;
  for (int i = 0; i < count; ++i) {
    const std::string name =
        per_directory > 0 ? "d" + std::to_string(i / per_directory) + "/f" + std::to_string(i)
                          : (i % 3 == 0 ? "sub/f" : "f") + std::to_string(i);
    files.emplace_back(name, test::random_bytes(size + static_cast<std::size_t>(i) * 7,
                                                static_cast<unsigned>(i + 1)));
    write_file(dir / name, files.back().second);
  }
  return files;
}

// Every file of `files` under `dir` (with `suffix` added) holds `encrypted`
// ones' containers, or its plain bytes.
void expect_tree(const fs::path& dir, const Files& files, bool encrypted,
                 const std::string& suffix = "") {
  for (const auto& [name, bytes] : files) {
    const std::string want = encrypted ? corvexan_result(bytes, "e", "quilt") : bytes;
    EXPECT_TRUE(read_file(dir / (name + suffix)) == want) << name << suffix;
  }
}

struct FileSystem {
  const char* name;
  std::vector<std::string> mkfs;   // for a loop device's image; the image follows
  std::vector<std::string> mount;  // the device (or source) and mount point follow
  std::vector<std::string> after;  // options after those
  bool daemon = false;             // a FUSE driver that serves in the background
};

void PrintTo(const FileSystem& f, std::ostream* os) {
  *os << f.name;
}

const FileSystem kFileSystems[] = {
    {"tmpfs", {}, {"mount", "-t", "tmpfs", "tmpfs"}, {}, false},
    {"ext4", {"mkfs.ext4", "-q", "-F"}, {"mount"}, {}, false},
    {"exfat_fuse", {"mkfs.exfat"}, {"mount.exfat-fuse"}, {}, true},
    {"fusefat", {"mkfs.vfat"}, {"fusefat"}, {"-o", "rw+"}, true},
    {"own_fuse", {}, {}, {}, false},
    {"overlay", {}, {}, {}, false},
    {"bind", {}, {}, {}, false},
};

class OnFileSystem : public ::testing::TestWithParam<FileSystem> {
 protected:
  void SetUp() override {
    if (auto why = mount_blocker()) GTEST_SKIP() << *why;
    root_ = std::make_unique<ScratchDir>(scratch_prefix());
    phrase_ = (root_->path() / "phrase").string();
    write_file(phrase_, "quilt\n");
    fs::permissions(phrase_, fs::perms::owner_read);
    mnt_ = root_->path() / "mnt";
    fs::create_directory(mnt_);
    const FileSystem& f = GetParam();
    const std::string name = f.name;
    if (name == "own_fuse") {
      if (auto why = own_fs_blocker()) GTEST_SKIP() << *why;
      fs::create_directory(root_->path() / "backing");
      mounts_.push_back(mount_own_fs(root_->path() / "backing", mnt_, {}));
    } else if (name == "overlay") {
      for (const char* d : {"lower", "upper", "work"}) fs::create_directory(root_->path() / d);
      const fs::path r = root_->path();
      mounts_.push_back(Mount::with_mount(
          {"-t", "overlay", "overlay", "-o",
           "lowerdir=" + (r / "lower").string() + ",upperdir=" + (r / "upper").string() +
               ",workdir=" + (r / "work").string()},
          mnt_));
    } else if (name == "bind") {
      fs::create_directory(root_->path() / "real");
      mounts_.push_back(Mount::with_mount({"--bind", (root_->path() / "real").string()}, mnt_));
    } else if (f.mkfs.empty()) {
      mounts_.push_back(Mount::with_mount({"-t", "tmpfs", "tmpfs"}, mnt_));
    } else {
      mount_image(f);
    }
  }

  void mount_image(const FileSystem& f) {
    if (f.daemon) {
      if (auto why = fuse_blocker()) GTEST_SKIP() << *why;
    }
    if (command({"sh", "-c", "command -v " + f.mount[0] + " " + f.mkfs[0]}).status != 0) {
      GTEST_SKIP() << f.mount[0] << " or " << f.mkfs[0] << " is not installed";
    }
    std::string why_not;
    loop_ = LoopDevice::over_new_image(root_->path() / "image", 96u << 20, f.mkfs, why_not);
    if (!loop_) GTEST_SKIP() << why_not;
    if (f.daemon) {
      std::vector<std::string> words = f.mount;
      words.insert(words.end(), {loop_->device(), mnt_.string()});
      words.insert(words.end(), f.after.begin(), f.after.end());
      mounts_.push_back(Mount::daemon(words, mnt_));
    } else {
      mounts_.push_back(Mount::with_mount({loop_->device()}, mnt_));
    }
  }

  test::Finished run(const std::string& command, std::vector<std::string> args,
                     const fs::path& cwd) const {
    args.insert(args.begin(), {command, "-q", "--phrase-file", phrase_});
    return batch(args, cwd);
  }

  std::unique_ptr<ScratchDir> root_;
  std::string phrase_;
  fs::path mnt_;
  std::unique_ptr<LoopDevice> loop_;
  std::vector<std::unique_ptr<Mount>> mounts_;
};

TEST_P(OnFileSystem, InPlaceBothWays) {
  const Files files = make_tree(mnt_ / "t", 24, 20000);
  const test::Finished e = run("encrypt", {"-r", "-j", "8", "--in-place", "t"}, mnt_);
  EXPECT_EQ(e.status, 0) << e.err;
  expect_tree(mnt_ / "t", files, true);
  const test::Finished d = run("decrypt", {"-r", "-j", "8", "--in-place", "t"}, mnt_);
  EXPECT_EQ(d.status, 0) << d.err;
  expect_tree(mnt_ / "t", files, false);
  // Only the tree's own files are left: no temporary has a name.
  EXPECT_EQ(tree(mnt_ / "t").size(), files.size() + 1);
}

TEST_P(OnFileSystem, OutputDirectoryBothWays) {
  const Files files = make_tree(mnt_ / "t", 24, 20000);
  const test::Finished e = run("encrypt", {"-r", "-j", "8", "-o", "enc", "t"}, mnt_);
  EXPECT_EQ(e.status, 0) << e.err;
  expect_tree(mnt_ / "enc", files, true, ".enc");
  const test::Finished d = run("decrypt", {"-r", "-j", "8", "-o", "dec", "enc"}, mnt_);
  EXPECT_EQ(d.status, 0) << d.err;
  // Decryption drops the .enc again.
  expect_tree(mnt_ / "dec", files, false);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OnFileSystem, ::testing::ValuesIn(kFileSystems),
                         [](const auto& row) { return std::string(row.param.name); });

// FAT through fusefat takes the wipe-first order: 500 files with eight jobs
// in place go there one at a time, and every file reported done comes back.
TEST(WipeFirst, FiveHundredFilesWithEightJobs) {
  if (auto why = fuse_blocker()) GTEST_SKIP() << *why;
  if (command({"sh", "-c", "command -v fusefat mkfs.vfat"}).status != 0) {
    GTEST_SKIP() << "fusefat or mkfs.vfat is not installed";
  }
  const ScratchDir root(scratch_prefix());
  const fs::path image = root.path() / "image";
  write_file(image, "");
  fs::resize_file(image, 96u << 20);
  ASSERT_EQ(command({"mkfs.vfat", image.string()}).status, 0);
  std::string why_not;
  const auto loop = LoopDevice::attach(image, why_not);
  if (!loop) GTEST_SKIP() << why_not;
  const fs::path mnt = root.path() / "mnt";
  fs::create_directory(mnt);
  const auto mount = Mount::daemon({"fusefat", loop->device(), mnt.string(), "-o", "rw+"}, mnt);
  const std::string phrase = (root.path() / "phrase").string();
  write_file(phrase, "quilt\n");
  fs::permissions(phrase, fs::perms::owner_read);
  const Files files = make_tree(mnt / "t", 500, 3000, 20);
  const test::Finished e =
      batch({"encrypt", "-q", "-r", "-j", "8", "--in-place", "--phrase-file", phrase, "t"}, mnt);
  EXPECT_EQ(e.status, 0) << e.err;
  const test::Finished d =
      batch({"decrypt", "-q", "-r", "-j", "8", "--in-place", "--phrase-file", phrase, "t"}, mnt);
  EXPECT_EQ(d.status, 0) << d.err;
  expect_tree(mnt / "t", files, false);
}

// A full file system: no file is started after the first "No space left on
// device", the run says so once with the count of files not started, and
// ends with status 1; every result there is whole.
TEST(FullFileSystem, StopsAtTheFirstFullWrite) {
  if (auto why = mount_blocker()) GTEST_SKIP() << *why;
  const ScratchDir root(scratch_prefix());
  const std::string phrase = (root.path() / "phrase").string();
  write_file(phrase, "quilt\n");
  fs::permissions(phrase, fs::perms::owner_read);
  const Files files = make_tree(root.path() / "t", 200, 40000);
  fs::create_directory(root.path() / "small");
  const auto small =
      Mount::with_mount({"-t", "tmpfs", "-o", "size=1m", "tmpfs"}, root.path() / "small");
  const test::Finished r = batch(
      {"encrypt", "-r", "-j", "4", "--phrase-file", phrase, "-o", "small/out", "t"}, root.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("corvexan-batch: stopped: a file system is full (or a quota "
                               "reached); the files in progress were finished or left as they "
                               "were, and "));
  std::size_t full_lines = 0;
  for (std::size_t at = 0; (at = r.err.find("No space left on device", at)) != std::string::npos;
       ++at) {
    ++full_lines;
  }
  EXPECT_LE(full_lines, 4u) << r.err;
  std::size_t whole = 0;
  for (const auto& [name, bytes] : files) {
    const fs::path result = root.path() / "small/out" / (name + ".enc");
    if (!fs::exists(result)) continue;
    EXPECT_TRUE(read_file(result) == corvexan_result(bytes, "e", "quilt")) << name;
    ++whole;
  }
  EXPECT_LT(whole, files.size());
  // In place on a file system with no room for one temporary: every file
  // is left as it was.
  fs::create_directory(root.path() / "full");
  const auto full =
      Mount::with_mount({"-t", "tmpfs", "-o", "size=1m", "tmpfs"}, root.path() / "full");
  const Files big = make_tree(root.path() / "full/t", 4, 240 * 1024);
  const test::Finished in_place = batch(
      {"encrypt", "-r", "-j", "4", "--phrase-file", phrase, "--in-place", "full/t"}, root.path());
  EXPECT_EQ(in_place.status, 1);
  EXPECT_THAT(in_place.err, HasSubstr("corvexan-batch: stopped: a file system is full"));
  expect_tree(root.path() / "full/t", big, false);
}

}  // namespace
}  // namespace corvexan::fs_test
