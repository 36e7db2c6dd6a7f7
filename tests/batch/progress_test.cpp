// The progress line's text: the time left is shown while the walk is still
// counting (at least that long, marked '+'), names are escaped, and a long
// line is cut at a character's first byte.
#include <gtest/gtest.h>

#include "batch/report.hpp"

namespace corvexan::batch {
namespace {

struct Case {
  const char* name;
  Progress progress;
  std::string line;
};

Progress at(std::uint64_t finished, std::uint64_t found, bool walk_done, std::uint64_t read,
            std::uint64_t total, double seconds, const char* current, std::size_t width) {
  Progress p;
  p.files_finished = finished;
  p.files_found = found;
  p.walk_done = walk_done;
  p.bytes_read = read;
  p.bytes_found = total;
  p.seconds = seconds;
  p.current = current;
  p.width = width;
  return p;
}

TEST(ProgressLine, Texts) {
  const std::vector<Case> cases{
      {"counting", at(3, 10, false, 1 << 20, 3 << 20, 2.0, "t/a", 79),
       "3/10+ files  1.0 MiB/3.0 MiB  512.0 KiB/s  0:04+ left  t/a"},
      {"counted", at(3, 10, true, 1 << 20, 3 << 20, 2.0, "t/a", 79),
       "3/10 files  1.0 MiB/3.0 MiB  512.0 KiB/s  0:04 left  t/a"},
      {"minutes", at(0, 1, true, 1000, 1000 + 600 * 100, 10.0, "b", 79),
       "0/1 files  1000 B/59.6 KiB  100 B/s  10:00 left  b"},
      {"nothing read yet", at(0, 4, false, 0, 4096, 0.5, "c", 79),
       "0/4+ files  0 B/4.0 KiB  0 B/s  c"},
      {"all read", at(4, 4, true, 4096, 4096, 1.0, "c", 79),
       "4/4 files  4.0 KiB/4.0 KiB  4.0 KiB/s  c"},
      {"escaped name", at(0, 1, false, 0, 1, 0, "x\x1b]0;t\x07", 79),
       "0/1+ files  0 B/1 B  0 B/s  x\\x1B]0;t\\x07"},
      {"cut before a character", at(0, 1, true, 0, 1, 0, "\xc3\xa9\xc3\xa9", 29),
       "0/1 files  0 B/1 B  0 B/s  \xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(progress_line(c.progress), c.line);
  }
}

}  // namespace
}  // namespace corvexan::batch
