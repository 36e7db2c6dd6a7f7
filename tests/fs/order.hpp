// Which order an overwrite run took without the exchange, from the calls it
// made (traced with strace): the input's name set aside, then the result
// taking the name before the old file is wiped (replace first), or the old
// file wiped and its aside name removed before the result takes the name (the
// order that keeps a whole copy where a replaced file cannot be trusted).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/harness.hpp"

namespace corvexan::fs_test {

enum class Order { safe, replace_first };

// The order this build takes where `order` is due: the plain-POSIX build
// cannot tell which file system keeps a replaced file, so it always wipes first.
inline Order taken_by_this_build(Order order) {
#ifdef CORVEXAN_PORTABLE
  (void)order;
  return Order::safe;
#else
  return order;
#endif
}

// Why runs cannot be traced here, if they cannot.
std::optional<std::string> trace_blocker();

struct Traced {
  cli::RunResult run;
  // The successful renames, links and unlinks of the run, in order, as strace wrote them.
  std::vector<std::string> calls;
};

// Runs the binary under test in `cwd` with these arguments, traced.
Traced run_traced(const std::vector<std::string>& args, const std::filesystem::path& cwd);

// Checks that the run placed its result over `file` in `order`.
void expect_order(const std::vector<std::string>& calls, const std::string& file, Order order);

}  // namespace corvexan::fs_test
