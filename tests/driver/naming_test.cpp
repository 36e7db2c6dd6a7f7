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
};

TEST(DerivedName, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const auto enc = derived_name(c.file, 1);
    const auto dec = derived_name(c.file, 0);
    if (!c.stem) {
      EXPECT_EQ(enc, std::nullopt);
      EXPECT_EQ(dec, std::nullopt);
      continue;
    }
    EXPECT_EQ(enc, *c.stem + ".enc");
    EXPECT_EQ(dec, *c.stem + ".dec");
  }
}

TEST(DerivedName, OnlyOneMeansEncrypted) {
  EXPECT_EQ(derived_name("report.txt", 1), "report.enc");
  for (const int other : {0, 2, -1, 255}) {
    EXPECT_EQ(derived_name("report.txt", other), "report.dec") << other;
  }
}

}  // namespace
}  // namespace corvexan
