// A C program's whole memory, read once it has stopped itself after its
// last call (memory_probe.c): no copy of the pass phrase, the working key,
// its subkeys or the plain text anywhere, in any mapping it may have
// written, thread stacks and freed heap included. Over several layouts: the
// phrase's length, the plain text's size (one chunk, and several on
// threads) and the heap's start moved by an allocation before any call.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "c/check.h"
#include "idea/idea.hpp"
#include "rules/keyprep.hpp"
#include "support/memory_scan.hpp"
#include "support/scratch_dir.hpp"

namespace {

struct Layout {
  const char* phrase;
  std::size_t size;
  std::size_t pad;
};

const Layout kLayouts[] = {
    {"Qz7#kW!p", 100, 0},        {"Qz7#kW!p", 70001, 4096},
    {"Vb2$Lm9@xY4^", 70001, 0},  {"Vb2$Lm9@xY4^", (3 << 20) + 11, 200000},
    {"Hj5&", (1 << 20) + 3, 33},
};

void PrintTo(const Layout& l, std::ostream* os) {
  *os << std::strlen(l.phrase) << "-byte phrase, " << l.size << " bytes, pad " << l.pad;
}

std::string bytes_of(const void* p, std::size_t n) {
  return {static_cast<const char*>(p), n};
}

// Too few distinct bytes would match by chance.
bool distinctive(const std::string& s) {
  return std::count(s.begin(), s.end(), '\0') <= 2;
}

std::vector<std::string> needles_for(const Layout& l) {
  std::vector<std::string> n;
  const std::string phrase = l.phrase;
  n.push_back(phrase.substr(0, std::min<std::size_t>(phrase.size(), 8)));
  std::array<char, 16> arg{};
  std::copy_n(phrase.begin(), std::min<std::size_t>(phrase.size(), 9), arg.begin());
  corvexan::KeyWords key{};
  (void)corvexan::pre_pass_adjust(key, arg.data());
  corvexan::IDEAkey z{}, dk{};
  corvexan::en_key_idea(key, z);
  corvexan::de_key_idea(z, dk);
  n.push_back(bytes_of(key.data(), sizeof key));
  for (std::size_t at = 8; at + 8 <= z.size(); at += 8) {
    for (const std::string& s : {bytes_of(z.data() + at, 16), bytes_of(dk.data() + at - 8, 16)}) {
      if (distinctive(s)) n.push_back(s);
    }
  }
  std::string plain(l.size, '\0');
  fill_bytes(reinterpret_cast<unsigned char*>(plain.data()), plain.size(), 9);
  for (std::size_t at : {std::size_t{0}, l.size / 2, l.size - 24, l.size / 3 * 2}) {
    n.push_back(plain.substr(at, 24));
  }
  return n;
}

// Where each needle is found in what the probe may have written; false when
// its memory cannot be read.
bool scan(pid_t pid, const std::vector<std::string>& needles, std::string& found) {
  const auto copies =
      corvexan::test::copies_in_memory(pid, needles, corvexan::test::Mappings::written);
  if (!copies) return false;
  for (const corvexan::test::Copy& c : *copies) {
    found += "\n  needle " + std::to_string(c.needle) + " " + corvexan::test::described(c);
  }
  return true;
}

// The probe, its phrase on a pipe; its pid, stopped, or -1.
pid_t start_stopped(const Layout& l, const std::string& dir) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const std::string size = std::to_string(l.size), pad = std::to_string(l.pad);
  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(pipe_fds[0], 0) < 0) _exit(126);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    execl(CORVEXAN_MEMORY_PROBE, "memory_probe", dir.c_str(), size.c_str(), pad.c_str(), "9",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[0]);
  const auto phrase_n = static_cast<ssize_t>(std::strlen(l.phrase));
  const bool sent = write(pipe_fds[1], l.phrase, std::strlen(l.phrase)) == phrase_n;
  close(pipe_fds[1]);
  int status = 0;
  while (waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
  if (sent && WIFSTOPPED(status)) return pid;
  if (!WIFEXITED(status) && !WIFSIGNALED(status)) (void)kill(pid, SIGKILL);
  return -1;
}

class MemoryAfterFree : public ::testing::TestWithParam<Layout> {};

TEST_P(MemoryAfterFree, HoldsNoPhraseKeyOrPlainText) {
  const Layout& l = GetParam();
  const corvexan::test::ScratchDir dir("capi-memory-");
  const pid_t pid = start_stopped(l, dir.path().string());
  ASSERT_GT(pid, 0) << "the probe did not reach its stop";
  std::string found;
  const bool read = scan(pid, needles_for(l), found);
  const int error = errno;
  (void)kill(pid, SIGKILL);
  (void)waitpid(pid, nullptr, 0);
  if (!read) GTEST_SKIP() << "cannot read the probe's memory (/proc/PID/mem): " << strerror(error);
  EXPECT_TRUE(found.empty()) << "secrets left:" << found;
}

INSTANTIATE_TEST_SUITE_P(Layouts, MemoryAfterFree, ::testing::ValuesIn(kLayouts));

}  // namespace
