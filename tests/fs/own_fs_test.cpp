// Every mode over the tests' own FUSE file system, once for each thing a
// removable-media file system may refuse.
//
// The file system never has the exchange nor the no-replace rename (the
// kernel refuses both for it); each profile refuses more on top. Its
// subtype decides the order overwrite mode takes: "exfat" is known to keep
// a held descriptor on a replaced file, so the result replaces the input
// first; any other FUSE subtype gets the order that keeps a whole copy at
// every moment (wipe, remove the input's name, rename the result to it).

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "end_state.hpp"
#include "mounts.hpp"
#include "order.hpp"

namespace corvexan::fs_test {
namespace {

struct Profile {
  const char* name;
  const char* refuse;   // what the file system refuses on top: link, replace, xattr
  const char* modes;    // kept, fixed (0777 whatever chmod says) or refused
  const char* subtype;  // the FUSE subtype it mounts with
  Expect overwrite;
  Expect plain;
  Order order;
};

void PrintTo(const Profile& p, std::ostream* os) {
  *os << p.name;
}

constexpr const char* kUnknown = "corvexantest";

const Profile kProfiles[] = {
    {"no_exchange", "", "kept", kUnknown, Expect::placed, Expect::placed, Order::safe},
    {"no_links", "link", "kept", kUnknown, Expect::placed, Expect::placed, Order::safe},
    {"no_replacing_rename", "replace", "kept", kUnknown, Expect::placed_or_refused,
     Expect::placed_or_refused, Order::safe},
    {"modes_not_kept", "", "fixed", kUnknown, Expect::placed, Expect::placed, Order::safe},
    {"modes_refused", "", "refused", kUnknown, Expect::placed, Expect::placed, Order::safe},
    {"no_access_lists", "xattr", "kept", kUnknown, Expect::placed, Expect::placed, Order::safe},
    {"fat_like", "link,xattr", "refused", kUnknown, Expect::placed, Expect::placed, Order::safe},
    {"exfat_like", "link,xattr", "fixed", "exfat", Expect::placed, Expect::placed,
     Order::replace_first},
    {"exfat_without_replacing_rename", "link,replace,xattr", "fixed", "exfat",
     Expect::placed_or_refused, Expect::placed_or_refused, Order::replace_first},
};

const Profile& profile(const std::string& name) {
  for (const Profile& p : kProfiles) {
    if (p.name == name) return p;
  }
  throw std::invalid_argument("no profile " + name);
}

// A mounted profile: the backing directory and the mount.
class OwnFs : public ::testing::Test {
 protected:
  void mount_profile(const Profile& p) {
    if (auto why = own_fs_blocker()) GTEST_SKIP() << *why;
    root_ = std::make_unique<ScratchDir>(scratch_prefix());
    backing_ = root_->path() / "backing";
    fs::create_directory(backing_);
    fs::create_directory(root_->path() / "mnt");
    OwnFsOptions options;
    options.refuse = p.refuse;
    options.modes = p.modes;
    options.subtype = p.subtype;
    mount_ = mount_own_fs(backing_, root_->path() / "mnt", options);
  }
  // A case directory with the input a.txt, private, written underneath the
  // file system so that its refusals do not shape the input.
  fs::path make_case(const std::string& c, const std::string& input) {
    fs::create_directory(backing_ / c);
    write_file(backing_ / c / "a.txt", input);
    set_mode(backing_ / c / "a.txt", 0600);
    return mount_->target() / c;
  }
  // Runs the case and checks what it left.
  void run_case(const Profile& p, const std::string& c, Mode m, const Job& job) {
    const fs::path dir = make_case(c, job.input);
    const unsigned input_mode = permission_bits(dir / "a.txt");
    const std::vector<std::string> args{"a.txt", mode_word(m.pass, m.overwrite), kPhrase};
    const bool traced = m.overwrite && !trace_blocker();
    const Traced t = traced ? run_traced(args, dir) : Traced{run_corvexan(args, from(dir)), {}};
    const RunResult& r = t.run;
    const Seen s = look(dir);
    const std::string printed = pass_output(m.pass, "a.txt", job.plain_size);
    if (m.overwrite) {
      expect_overwrite_end(s, "a.txt", job, r, printed, p.overwrite);
      if (traced && s.holds("a.txt", job.result)) expect_order(t.calls, "a.txt", p.order);
    } else {
      expect_plain_end(s, "a.txt", std::string("a") + suffix(m.pass), job, r, printed, p.plain);
    }
    expect_no_wider_than(s, input_mode);
  }

  // Declared first, so that the mount goes after everything in it.
  std::unique_ptr<ScratchDir> root_;
  std::unique_ptr<Mount> mount_;
  fs::path backing_;
};

class EveryMode : public OwnFs, public ::testing::WithParamInterface<Profile> {};

TEST_P(EveryMode, PlacesTheResultOrLeavesTheInputWhole) {
  const Profile& p = GetParam();
  mount_profile(p);
  if (IsSkipped()) return;
  int n = 0;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{100 * 1024}}) {
    const std::string plain = random_bytes(size, static_cast<unsigned>(size) + 7);
    for (const Mode m : kModes) {
      const std::string c = "case" + std::to_string(n++);
      SCOPED_TRACE(std::string(mode_word(m.pass, m.overwrite)) + " on " + std::to_string(size) +
                   " B in " + c);
      run_case(p, c, m, make_job(m.pass, plain));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Refusals, EveryMode, ::testing::ValuesIn(kProfiles),
                         [](const auto& row) { return std::string(row.param.name); });

// 50 MiB once for each order of overwrite mode.
struct Large {
  const char* profile;
  Mode mode;
};

void PrintTo(const Large& l, std::ostream* os) {
  *os << l.profile;
}

class LargeFile : public OwnFs, public ::testing::WithParamInterface<Large> {};

TEST_P(LargeFile, PlacesTheResult) {
  const Large& l = GetParam();
  const Profile& p = profile(l.profile);
  mount_profile(p);
  if (IsSkipped()) return;
  run_case(p, "large", l.mode, make_job(l.mode.pass, random_bytes(50u << 20, 50)));
}

INSTANTIATE_TEST_SUITE_P(Orders, LargeFile,
                         ::testing::Values(Large{"no_exchange", {Pass::encrypt, true}},
                                           Large{"exfat_like", {Pass::decrypt, true}}),
                         [](const auto& row) { return std::string(row.param.profile); });

}  // namespace
}  // namespace corvexan::fs_test
