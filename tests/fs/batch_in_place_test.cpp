// corvexan-batch --in-place on the file systems where its placement order
// matters: refused up front, file by file, where the file system will not
// rename a result over the name reserved for it (as corvexan ew is), with
// nothing touched or left behind; and eight jobs at once on an unknown FUSE
// server (the order that wipes first, and the mount table read to find it)
// and on tmpfs, which the ThreadSanitizer build runs for its reports.

#include <string>
#include <vector>

#include "end_state.hpp"
#include "fixtures.hpp"
#include "mounts.hpp"

namespace corvexan::fs_test {
namespace {

const std::vector<std::string> kNames{"a.txt", "b.txt", "c.txt"};

std::string batch_binary() {
  return CORVEXAN_BATCH_BINARY;
}

// corvexan-batch with these words in `cwd`, its phrase from a file outside.
test::Finished batch_run(const fs::path& cwd, const fs::path& phrase_file,
                         std::vector<std::string> words) {
  words.insert(words.begin() + 1, {"--phrase-file", phrase_file.string()});
  words.insert(words.begin(), batch_binary());
  return command(words, cwd);
}

class BatchOnFuse : public OnOwnFs {
 protected:
  void SetUp() override {
    if (auto why = own_fs_blocker()) GTEST_SKIP() << *why;
    OnOwnFs::SetUp();
    phrase_ = root_->path() / "phrase";
    write_file(phrase_, std::string(kPhrase) + "\n");
    // A phrase file others may read draws a warning; these runs expect silence.
    fs::permissions(phrase_, fs::perms::owner_read | fs::perms::owner_write);
  }
  void mount(const std::string& refuse) {
    OwnFsOptions options;
    options.refuse = refuse;
    mount_passthrough(options);
  }
  fs::path phrase_;
};

TEST_F(BatchOnFuse, InPlaceIsRefusedUpFrontWhereNoRenameReplacesAName) {
  mount("replace");
  std::vector<std::string> words{"encrypt", "--in-place"};
  for (const std::string& name : kNames) {
    write_file(backing_ / name, "the original " + name + "\n");
    words.push_back(name);
  }
  const test::Finished r = batch_run(mount_->target(), phrase_, words);

  EXPECT_NE(r.status, 0) << r.out << r.err;
  for (const std::string& name : kNames) {
    EXPECT_EQ(read_file(backing_ / name), "the original " + name + "\n") << name << " was touched";
    EXPECT_NE((r.out + r.err)
                  .find(name + ": its file system cannot rename the result over its "
                               "name"),
              std::string::npos)
        << "no reason for " << name << ":\n"
        << r.out << r.err;
  }
  EXPECT_EQ(entries(backing_), kNames) << "something was left behind";
}

// Eight jobs, each file several chunks, placed in place at once.
void many_in_place(const fs::path& dir, const fs::path& backing, const fs::path& phrase) {
  std::vector<std::string> words{"encrypt", "-q", "-j", "8", "--in-place"};
  std::vector<std::string> inputs;
  for (unsigned i = 0; i < 16; ++i) {
    const std::string name = "f" + std::to_string(i);
    inputs.push_back(random_bytes(200 * 1024 + static_cast<std::size_t>(i), 400u + i));
    write_file(backing / name, inputs.back());
    words.push_back(name);
  }
  const test::Finished r = batch_run(dir, phrase, words);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  for (unsigned i = 0; i < 16; ++i) {
    const std::string name = "f" + std::to_string(i);
    EXPECT_TRUE(read_file(backing / name) == make_job(Pass::encrypt, inputs[i]).result)
        << name << " does not hold its container";
  }
}

TEST_F(BatchOnFuse, EightJobsInPlaceOnAnUnknownServer) {
  mount("");
  many_in_place(mount_->target(), backing_, phrase_);
}

TEST(BatchOnTmpfs, EightJobsInPlace) {
  if (auto why = mount_blocker()) GTEST_SKIP() << *why;
  const ScratchDir root(scratch_prefix());
  fs::create_directory(root.path() / "mnt");
  const auto mount = Mount::with_mount({"-t", "tmpfs", "corvexan-test"}, root.path() / "mnt");
  const fs::path phrase = root.path() / "phrase";
  write_file(phrase, std::string(kPhrase) + "\n");
  fs::permissions(phrase, fs::perms::owner_read | fs::perms::owner_write);
  many_in_place(mount->target(), mount->target(), phrase);
}

}  // namespace
}  // namespace corvexan::fs_test
