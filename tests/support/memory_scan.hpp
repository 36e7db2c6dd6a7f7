// Copies of secrets in a stopped process's memory, read from /proc/PID/maps
// and /proc/PID/mem (Linux). Pages the process never touched are skipped:
// they read as zeros.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvexan::test {

// Which readable mappings are read. Neither takes the kernel's vvar,
// vsyscall and vdso, nor mappings above 1 GiB (a sanitizer's shadow).
enum class Mappings {
  written,  // what the process may have written: anonymous and writable mappings
  readable  // every readable one, files' read-only pages too
};

// One copy of needle `needle` (its index), at `address` in the mapping that
// /proc/PID/maps shows as `mapping`, which ends at `mapping_end`.
struct Copy {
  std::size_t needle = 0;
  std::uint64_t address = 0;
  std::uint64_t mapping_end = 0;
  std::string mapping;
};

// Every copy of each needle in the mappings `which` of the stopped process
// `pid`; nothing when its memory cannot be opened, errno saying why.
std::optional<std::vector<Copy>> copies_in_memory(pid_t pid,
                                                  const std::vector<std::string>& needles,
                                                  Mappings which);

// "at N bytes below the top of " and the mapping's line.
std::string described(const Copy& copy);

// Whether those mappings hold `needle`; nothing when they cannot be read.
std::optional<bool> memory_holds(pid_t pid, const std::string& needle, Mappings which);

}  // namespace corvexan::test
