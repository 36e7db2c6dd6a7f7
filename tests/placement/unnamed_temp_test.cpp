// Placement of a result written to a private file without a name in the
// input's directory (O_TMPFILE), as corvexan-batch and the C interface make
// it: the result is never seen under a name before it has its own, the
// derived name is never replaced, and nothing else is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os/os.hpp"
#include "placement/place_result.hpp"
#include "support/scratch_dir.hpp"

namespace corvexan {
namespace {

namespace fs = std::filesystem;

// Drives place_result through three situations: the derived name is free, it is taken, or the
// input itself is overwritten. SetUp gives each case its own scratch directory holding a.txt. The
// test then fills a request by hand, has preflight accept it, places the result, and judges by the
// reported end, the directory listing and the file contents. The three texts differ, so the
// contents of a file tell where it came from.
const std::string kInput = "the input's bytes\n";
const std::string kResult = "the finished result\n";
const std::string kOther = "another program's file\n";

// The temporary stream closes at the end of the statement, so the bytes are written out before the
// next step looks at the file.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as empty and so fails the comparison with any of the texts
// above.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Directory order is unspecified, hence the sort. Names starting with a dot are listed too, so a
// leftover temporary would show.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Case {
  const char* name;
  bool overwrite;
  bool destination_taken;  // a.enc exists already (without overwrite)
  PlacementEnd end;
  // The complete listing expected afterwards, in sorted order to match names_in.
  std::vector<std::string> left;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The names also become test name suffixes, so they must be unique and use only letters, digits
// and underscores.
const Case kCases[] = {
    {"beside", false, false, PlacementEnd::placed, {"a.enc", "a.txt"}},
    {"beside_taken", false, true, PlacementEnd::temp_not_named, {"a.enc", "a.txt"}},
    {"overwrite", true, false, PlacementEnd::placed, {"a.txt"}},
};

class UnnamedTemp : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<test::ScratchDir>("corvexan-placement-");
    input_ = scratch_->path() / "a.txt";
    write_file(input_, kInput);
    // Sets mode 0640 explicitly, so that the later permission check does not depend on the umask.
    fs::permissions(input_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }

  // The request as a caller with an unnamed temporary fills it.
  bool fill(PlacementRequest& r, const Case& c) {
    // Kept in the fixture because r.file points into it; a local string would be gone once fill
    // returns.
    path_ = input_.string();
    r.file = path_.c_str();
    r.direction = Direction::encrypt;
    r.overwrite = c.overwrite;
    r.input_dir = os::open_directory_of(path_);
    r.input_name = "a.txt";
    r.temp_named = false;
    // No file has this name at this point, and the final listing must not show it either.
    r.temp_name = ".unnamed-result.tmp";
    r.input.fd = os::open_for_update(r.input_dir, r.input_name, false);
    os::FileStatus st;
    if (!r.input.fd || !os::status_of(r.input.fd, st)) return false;
    // The name still refers to the file just opened, so both identities are the same.
    r.input.file = r.input.name = st.identity;
    r.input.name_kind = os::FileKind::regular;
    r.input.version = st.version;
    r.input.links = st.links;
    r.input.mode = st.mode;
    r.input.full_mode = st.full_mode;
    r.input.owner = st.owner;
    r.input.group = st.group;
    r.input.access = os::access_list_of(r.input.fd);
    // Made in the input's own directory, because a hard link cannot cross file systems.
    if (!os::create_unnamed(r.input_dir, r.temp.fd)) return false;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(kResult.data()),
                                              kResult.size());
    // A short write counts as failure too.
    if (os::write_at(r.temp.fd, bytes, 0) != static_cast<std::int64_t>(bytes.size())) return false;
    os::FileStatus made;
    // Without a name to look up, the file can only be identified through its descriptor.
    if (!os::status_of(r.temp.fd, made)) return false;
    r.temp.identity = made.identity;
    return true;
  }

  std::unique_ptr<test::ScratchDir> scratch_;
  fs::path input_;
  std::string path_;
};

TEST_P(UnnamedTemp, TakesItsNameByALinkOnly) {
  const Case& c = GetParam();
  if (c.destination_taken) write_file(scratch_->path() / "a.enc", kOther);
  PlacementRequest r;
  std::array<std::uint8_t, kPlacementScratchBytes> memory{};
  r.scratch = memory;
  // Each false from fill ends in a skip, not a failure.
  if (!fill(r, c)) GTEST_SKIP() << "no unnamed temporary here: " << os::last_failure().text.data();
  os::Failure why;
  // Holds for the taken name as well: that conflict is reported by place_result, not by preflight.
  ASSERT_EQ(preflight(r, why), PreflightRefusal::none);

  const PlacementOutcome o = place_result(r);

  EXPECT_EQ(o.end, c.end);
  EXPECT_EQ(names_in(scratch_->path()), c.left) << "something else was left, or a name is gone";
  const fs::path result = scratch_->path() / (c.overwrite ? "a.txt" : "a.enc");
  if (c.end == PlacementEnd::placed) {
    EXPECT_EQ(read_file(result), kResult);
    EXPECT_EQ(fs::status(result).permissions(), fs::status(input_).permissions());
  } else {
    EXPECT_EQ(o.why.kind, os::Failure::Kind::name_exists);
    EXPECT_EQ(read_file(scratch_->path() / "a.enc"), kOther) << "the taken name was replaced";
  }
  // With overwrite the result takes the input's name, so the old bytes are expected to be gone.
  if (!c.overwrite) {
    EXPECT_EQ(read_file(input_), kInput) << "the input changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnnamedTemp, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace corvexan
