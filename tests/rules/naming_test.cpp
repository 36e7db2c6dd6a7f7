// The result's name beside the input: the last path component up to its first
// '.' after any leading dots, then ".enc" or ".dec"; the directory is kept.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/placement.hpp"

namespace corvexan {
namespace {

struct Case {
  std::string file;
  std::optional<std::string> stem;  // the name without its suffix; none when no name is left
};

const std::vector<Case> kCases{
    {"report.txt", "report"},
    {"archive.tar.gz", "archive"},
    {"notes", "notes"},
    {"a.enc", "a"},
    {".hidden", "hidden"},
    {"..x", "x"},
    {"a b.txt", "a b"},
    {"x.", "x"},
    {"dir/report.txt", "dir/report"},
    {"./a.txt", "./a"},
    {"../a.txt", "../a"},
    {"sub.dir/file.txt", "sub.dir/file"},
    {"sub.dir/file", "sub.dir/file"},
    {"dir/.profile", "dir/profile"},
    {"/abs/path/f.c", "/abs/path/f"},
    {"...", std::nullopt},
    {".", std::nullopt},
    {"..", std::nullopt},
    {"dir/...", std::nullopt},
    {"dir/", std::nullopt},
#ifdef _WIN32
    // Windows separates with '\\' as well as '/', and a drive prefix ends a
    // directory part too.
    {"sub.dir\\file.txt", "sub.dir\\file"},
    {"C:\\sub.dir\\.profile.txt", "C:\\sub.dir\\profile"},
    {"C:/a.b/c.d", "C:/a.b/c"},
    {"C:..x.txt", "C:x"},
    {"c:report", "c:report"},
    {"a.b/c.d\\e.f", "a.b/c.d\\e"},
    {"C:", std::nullopt},
    {"dir\\...", std::nullopt},
#else
    // Elsewhere '\\' and ':' are ordinary characters of a name.
    {"sub.dir\\file.txt", "sub"},
    {"C:..x.txt", "C:"},
#endif
};

TEST(DerivedName, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const auto enc = derived_name(c.file, Direction::encrypt);
    const auto dec = derived_name(c.file, Direction::decrypt);
    if (!c.stem) {
      EXPECT_EQ(enc, std::nullopt);
      EXPECT_EQ(dec, std::nullopt);
      continue;
    }
    EXPECT_EQ(enc, *c.stem + ".enc");
    EXPECT_EQ(dec, *c.stem + ".dec");
  }
}

}  // namespace
}  // namespace corvexan
