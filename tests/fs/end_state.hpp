// What a run must leave on any file system: the input's name holds the
// whole original or the whole result, byte for byte; whatever the run could
// not place is kept whole where it says; no file it leaves is readable by
// more users than the input was.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/placement_support.hpp"

namespace corvexan::fs_test {

using namespace corvexan::cli;
using namespace corvexan::cli::placement;

// The texts these tests look for that the placement code words, in one
// place: a result the run still held but found moved or replaced is
// rescued into the first free tempfile.NNN, and the run says so by name.
namespace words {
inline const std::regex kRescueName(R"(tempfile\.[0-9]{3})");
inline const std::string kRenameFailedStart =
    "\nERROR renaming temporary file <tempfile.$$$>!!\nData is safely processed and stored in "
    "that file.\n";
inline std::string result_rescued(const std::string& name) {
  return "The result was written again to " + name + ", readable by its owner only.\n";
}
inline std::string old_file_rescued(const std::string& name) {
  return "The old file was written again to " + name + ", readable by its owner only.\n";
}
}  // namespace words

inline bool is_rescue(const std::string& name) {
  return std::regex_match(name, words::kRescueName);
}

// A pass and whether it overwrites: e, d, ew, dw.
struct Mode {
  Pass pass;
  bool overwrite;
};
inline const Mode kModes[] = {
    {Pass::encrypt, false}, {Pass::decrypt, false}, {Pass::encrypt, true}, {Pass::decrypt, true}};

// Every entry of a directory with its bytes and permission bits.
struct Seen {
  std::map<std::string, std::string> bytes;
  std::map<std::string, unsigned> modes;

  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const auto& [name, b] : bytes) n.push_back(name);
    return n;
  }
  bool holds(const std::string& name, const std::string& content) const {
    const auto it = bytes.find(name);
    return it != bytes.end() && it->second == content;
  }
  // Some entry holds exactly these bytes.
  bool anywhere(const std::string& content) const {
    for (const auto& [name, b] : bytes) {
      if (b == content) return true;
    }
    return false;
  }
};

// libfuse's path-based layer keeps a file that was removed while open under a
// name of its own (.fuse_hidden...) until the close reaches the server, which
// may be just after the run has ended: the file system's, not the run's.
inline bool held_by_fuse(const std::string& name) {
  return name.starts_with(".fuse_hidden");
}

inline Seen look(const fs::path& dir) {
  Seen s;
  for (const std::string& name : entries(dir)) {
    if (held_by_fuse(name)) continue;
    s.bytes[name] = read_file(dir / name);
    s.modes[name] = permission_bits(dir / name);
  }
  return s;
}

// A size that says what was compared, since the bytes may be megabytes.
inline std::string described(const Seen& s) {
  std::string d;
  for (const auto& [name, b] : s.bytes) {
    d += " " + name + "(" + std::to_string(b.size()) + " B, 0" +
         (std::stringstream() << std::oct << s.modes.at(name)).str() + ")";
  }
  return d;
}

// No file left is open to anyone the input was not: on a file system that
// keeps modes, a private input leaves only private files.
inline void expect_no_wider_than(const Seen& s, unsigned input_mode) {
  for (const auto& [name, mode] : s.modes) {
    EXPECT_EQ(mode & 0777 & ~input_mode, 0u)
        << name << " is readable or writable by more users than the input was";
  }
}

// What a demanded outcome is: placed exactly as on a local file system, or
// either that or the input left whole with the reason printed.
enum class Expect { placed, placed_or_refused };

// Overwrite mode, `file` the input's name in `s`.
inline void expect_overwrite_end(const Seen& s, const std::string& file, const Job& job,
                                 const RunResult& r, const std::string& placed_output,
                                 Expect expect) {
  SCOPED_TRACE("left:" + described(s));
  ASSERT_TRUE(s.bytes.count(file)) << "the input's name is gone: " << r.out;
  if (s.holds(file, job.result)) {
    expect_run(r, placed_output);
    EXPECT_EQ(s.names(), std::vector<std::string>{file});
    return;
  }
  ASSERT_TRUE(s.holds(file, job.input))
      << "the input's name holds neither original nor result: " << r.out;
  EXPECT_EQ(expect, Expect::placed_or_refused) << "the result was not placed: " << r.out;
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out, placed_output) << "the result was not placed, and the run said nothing";
  for (const std::string& name : s.names()) {
    if (name == file) continue;
    EXPECT_EQ(name, kTemp) << "left behind";
    EXPECT_TRUE(s.holds(kTemp, job.result)) << "tempfile.$$$ does not hold the whole result";
  }
}

// Plain mode: the input stays; the result is under `destination` or, with
// the rename message, in tempfile.$$$.
inline void expect_plain_end(const Seen& s, const std::string& file, const std::string& destination,
                             const Job& job, const RunResult& r, const std::string& pass_printed,
                             Expect expect) {
  SCOPED_TRACE("left:" + described(s));
  EXPECT_TRUE(s.holds(file, job.input)) << "the input changed";
  if (s.holds(destination, job.result)) {
    expect_run(r, pass_printed);
    std::vector<std::string> both{file, destination};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(s.names(), both);
    return;
  }
  EXPECT_EQ(expect, Expect::placed_or_refused) << "the result was not placed: " << r.out;
  EXPECT_TRUE(s.holds(kTemp, job.result)) << "the result is neither placed nor in tempfile.$$$";
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out.rfind(pass_printed + words::kRenameFailedStart, 0), 0u) << r.out;
  EXPECT_EQ(s.names(), (std::vector<std::string>{file, kTemp}));
}

}  // namespace corvexan::fs_test
