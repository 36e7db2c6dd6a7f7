#include "order.hpp"

#include <chrono>
#include <fstream>
#include <iostream>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/spawn.hpp"

namespace corvexan::fs_test {
namespace {

const char* const kTraced = "rename,renameat,renameat2,link,linkat,unlink,unlinkat";

// The quoted names of one strace line, in order.
std::vector<std::string> names_in(const std::string& line) {
  static const std::regex quoted(R"re("([^"]*)")re");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(line.begin(), line.end(), quoted);
       it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

// The pattern needs the process id that strace -f -o puts before each call: "812 unlink(" gives
// "unlink", and a line of another form gives an empty string.
std::string call_of(const std::string& line) {
  static const std::regex call(R"(^\d+ +(\w+)\()");
  std::smatch m;
  return std::regex_search(line, m, call) ? m[1].str() : "";
}

}  // namespace

std::optional<std::string> trace_blocker() {
  static const std::optional<std::string> blocker = []() -> std::optional<std::string> {
    try {
      test::Spawned probe({"strace", "-qq", "-o", "/dev/null", "true"}, "/");
      const auto done = probe.finish_within(std::chrono::seconds(30));
      if (!done || done->status != 0) {
        return "strace cannot trace here: " + (done ? done->err : std::string("it hung"));
      }
    } catch (const std::exception& e) {
      return std::string("strace cannot be run: ") + e.what();
    }
    return std::nullopt;
  }();
  // Static, so the notice is printed once, however many tests ask.
  static const bool said = [] {
    if (blocker) std::cerr << "The order of overwrite runs is not checked: " << *blocker << "\n";
    return true;
  }();
  (void)said;
  return blocker;
}

Traced run_traced(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  const test::ScratchDir scratch("corvexan-trace-");
  const std::filesystem::path log = scratch.path() / "calls";
  std::vector<std::string> words{
      "strace", "-f",        "-qq", "-e", "signal=none", "-e", std::string("trace=") + kTraced,
      "-o",     log.string()};
  for (const std::string& w : cli::command_line(cli::corvexan_binary().string(), args)) {
    words.push_back(w);
  }
  test::Spawned run(words, cwd);
  auto done = run.finish_within(std::chrono::seconds(120));
  if (!done) throw std::runtime_error("the traced run did not end within 120 s");
  Traced t{*done, {}};
  std::ifstream in(log);
  // A failed call ends in "= -1" and an error name, so an attempt that was refused and then
  // retried another way does not count.
  static const std::regex succeeded(R"(\) += 0$)");
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, succeeded)) t.calls.push_back(line);
  }
  return t;
}

// Without the exchange, both orders first set the input's name aside (a
// rename or link of it to a free tempfile.NNN), so that no file saved under
// the name meanwhile is ever replaced or removed. Replace first, the result
// takes the name before the aside name goes (and the old file is wiped);
// wipe first, the aside name goes (the old file wiped) before the result
// takes the name.
void expect_order(const std::vector<std::string>& calls, const std::string& file, Order order) {
  std::string all;
  std::string aside;
  std::ptrdiff_t taken = -1;
  std::ptrdiff_t removed = -1;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    all += calls[i] + "\n";
    const std::string call = call_of(calls[i]);
    const std::vector<std::string> names = names_in(calls[i]);
    const auto at = static_cast<std::ptrdiff_t>(i);
    const bool moves = call.rfind("rename", 0) == 0 || call.rfind("link", 0) == 0;
    if (moves && names.size() == 2 && names[0] == "tempfile.$$$" && names[1] == file && taken < 0) {
      taken = at;
    }
    if (moves && names.size() == 2 && names[0] == file && aside.empty() && taken < 0) {
      aside = names[1];
    }
    const bool unlinks = call.rfind("unlink", 0) == 0;
    if (unlinks && !aside.empty() && names.size() == 1 && names[0] == aside && removed < 0) {
      removed = at;
    }
    // A name removed that was never set aside would be the one the run was given.
    EXPECT_FALSE(unlinks && names.size() == 1 && names[0] == file)
        << "the run removed the name " << file << " itself:\n"
        << calls[i];
  }
  ASSERT_GE(taken, 0) << "the result never took the name " << file << ":\n" << all;
  ASSERT_FALSE(aside.empty()) << "the input's name was never set aside:\n" << all;
  if (taken_by_this_build(order) == Order::replace_first) {
    EXPECT_TRUE(removed < 0 || removed > taken)
        << "the old file lost its last name before the result took its name:\n"
        << all;
  } else {
    EXPECT_TRUE(removed >= 0 && removed < taken)
        << "the result took the name before the old file was wiped, on a file system not known "
           "to keep the replaced file:\n"
        << all;
  }
}

}  // namespace corvexan::fs_test
