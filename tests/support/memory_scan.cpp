/*
 * Searches another process's memory for given byte strings through /proc. copies_in_memory opens
 * the memory and the page map, regions_of picks the mappings to read, used_runs narrows each to
 * its pages in use, and Scan::read searches those runs a piece at a time, adding hits to one
 * shared list. memory_holds reduces that list to yes or no. The process has to stay stopped
 * throughout, since the mappings are listed once and read afterwards.
 */
#include "support/memory_scan.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <utility>

namespace corvexan::test {
namespace {

constexpr std::uint64_t kLargest = std::uint64_t{1} << 30;
// Read a piece at a time, each overlapping the next by the longest needle.
constexpr std::size_t kPiece = std::size_t{1} << 20;

struct Region {
  std::uint64_t start = 0, end = 0;
  std::string line;
};

std::vector<Region> regions_of(pid_t pid, Mappings which) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::vector<Region> regions;
  for (std::string line; std::getline(maps, line);) {
    Region r;
    char perms[5] = {};
    unsigned long long inode = 0;
    // Offset and device are skipped, so four fields are stored: start, end, permissions and inode.
    // A line that does not give all four is passed over.
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %4s %*s %*s %llu", &r.start, &r.end,
                    perms, &inode) != 4) {
      continue;
    }
    if (perms[0] != 'r' || line.find("[v") != std::string::npos) continue;
    // Inode 0 marks an anonymous mapping, kept even when it is read-only now; a file's mapping
    // counts as written only if it is writable.
    if (which == Mappings::written && inode != 0 && perms[1] != 'w') continue;
    if (r.end - r.start > kLargest) continue;
    r.line = std::move(line);
    regions.push_back(std::move(r));
  }
  return regions;
}

using Run = std::pair<std::uint64_t, std::uint64_t>;

// The pages of a region that hold anything: present or swapped out. Pages
// never touched are left out, which keeps the scan of 8 MiB thread stacks
// short; without the page map, the whole region.
std::vector<Run> used_runs(int pagemap, const Region& r) {
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  std::vector<std::uint64_t> entries(static_cast<std::size_t>((r.end - r.start) / page));
  const auto want = static_cast<ssize_t>(entries.size() * sizeof entries[0]);
  // The page map has one 8-byte entry per page, indexed by page number: with 4096-byte pages,
  // address 0x10000 is page 16, so its entry is at offset 128.
  if (pagemap < 0 || pread(pagemap, entries.data(), static_cast<std::size_t>(want),
                           static_cast<off_t>(r.start / page * sizeof entries[0])) != want) {
    return {{r.start, r.end}};
  }
  std::vector<Run> runs;
  constexpr std::uint64_t kPresentOrSwapped = std::uint64_t{3} << 62;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if ((entries[i] & kPresentOrSwapped) == 0) continue;
    const std::uint64_t at = r.start + i * page;
    if (!runs.empty() && runs.back().second == at) {
      runs.back().second += page;
    } else {
      runs.emplace_back(at, at + page);
    }
  }
  return runs;
}

struct Scan {
  int mem;
  const std::vector<std::string>& needles;
  std::size_t overlap;
  std::string buffer;
  std::vector<Copy> copies;

  // The copies that start in `run`; a read may go on past it, within its region.
  void read(const Region& r, const Run& run) {
    for (std::uint64_t at = run.first; at < run.second; at += kPiece) {
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(r.end - at, kPiece + overlap));
      // Only hits that start in this piece count, so the overlap never reports a copy twice. With
      // a longest needle of 9 bytes, one starting at the piece's last byte is completed by the 8
      // overlap bytes; one starting a byte later is left to the next piece.
      const auto starts = std::min<std::uint64_t>(run.second - at, kPiece);
      buffer.resize(want);
      const ssize_t n = pread(mem, buffer.data(), want, static_cast<off_t>(at));
      if (n <= 0) return;
      const std::string_view view(buffer.data(), static_cast<std::size_t>(n));
      for (std::size_t i = 0; i < needles.size(); ++i) {
        // An empty needle would match at every position.
        if (needles[i].empty()) continue;
        for (std::size_t p = view.find(needles[i]); p != std::string_view::npos && p < starts;
             p = view.find(needles[i], p + 1)) {
          copies.push_back({i, at + p, r.end, r.line});
        }
      }
    }
  }
};

}  // namespace

std::optional<std::vector<Copy>> copies_in_memory(pid_t pid,
                                                  const std::vector<std::string>& needles,
                                                  Mappings which) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return std::nullopt;
  const int pagemap = open((proc + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  // Starting at 1 keeps longest - 1 from wrapping below zero when there are no needles or only
  // empty ones.
  std::size_t longest = 1;
  for (const std::string& n : needles) longest = std::max(longest, n.size());
  Scan scan{mem, needles, longest - 1, {}, {}};
  for (const Region& r : regions_of(pid, which)) {
    for (const Run& run : used_runs(pagemap, r)) scan.read(r, run);
  }
  if (pagemap >= 0) close(pagemap);
  close(mem);
  return std::move(scan.copies);
}

std::string described(const Copy& copy) {
  return "at " + std::to_string(copy.mapping_end - copy.address) + " bytes below the top of " +
         copy.mapping;
}

std::optional<bool> memory_holds(pid_t pid, const std::string& needle, Mappings which) {
  const auto copies = copies_in_memory(pid, {needle}, which);
  if (!copies) return std::nullopt;
  return !copies->empty();
}

}  // namespace corvexan::test
