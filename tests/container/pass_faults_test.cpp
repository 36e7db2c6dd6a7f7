// The passes when their threads or buffers run short, and when a write fails
// while several threads hold chunks: the sequential pass takes over when no
// thread or buffer can be had, the threads that did start run the pass
// between them and are all joined, and nothing after a failed chunk is
// printed or written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "container/capture.hpp"
#include "container/container.hpp"
#include "container/pipeline.hpp"
#include "container/temp_stream.hpp"
#include "driver/dots.hpp"
#include "driver/fatal.hpp"
#include "driver/reference.hpp"
#include "support/layout.hpp"

namespace corvexan {
namespace {

using test::File;
using Outcome = test::Captured<std::string>;

constexpr KeyWords kKey{0x7175, 0x696c, 0x7400, 0x1234, 0xffff, 0x0000, 0x0001, 0x8000};
constexpr std::size_t kChunk = kChunkBytes;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The settings and faults the fast passes run with; the probe tells the
// threads the last one ran on.
PassSettings forced_settings{.progress = dots_on_stdout(), .workers = 0, .buffer = {}};
PassProbe probe;

// A thread count and faults for the passes of one scope.
struct Forced {
  Forced(unsigned workers, PassFaults faults) {
    forced_settings.workers = workers;
    probe.faults = faults;
  }
  ~Forced() {
    forced_settings.workers = 0;
    probe.faults = {};
  }
  Forced(const Forced&) = delete;
  Forced& operator=(const Forced&) = delete;
};

using Pass = void (*)(std::FILE*, std::FILE*, std::span<const uint16, 8>, std::int32_t);

// The passes as cipher_file and decipher_file run them, with the settings above.
void encrypt(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key, std::int32_t n) {
  end_run_for(encrypt_pass(in, out, key, n, forced_settings, &probe));
}
void reference_encrypt(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                       std::int32_t n) {
  reference_cipher_file(in, out, key, n);
}
void decrypt(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key, std::int32_t) {
  DecryptionSummary summary;
  end_run_for(decrypt_pass(in, out, key, forced_settings, summary, &probe));
}
void reference_decrypt(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                       std::int32_t) {
  reference_decipher_file(in, out, key);
}

Outcome run(Pass pass, const std::string& input) {
  File in = test::file_holding(input);
  return test::capture(in.get(), [&](std::FILE* i, std::FILE* o) {
    pass(i, o, kKey, static_cast<std::int32_t>(input.size()));
  });
}

struct Direction {
  const char* name;
  Pass fast;
  Pass reference;
  bool takes_container;
};
constexpr Direction kDirections[] = {{"encryption", encrypt, reference_encrypt, false},
                                     {"decryption", decrypt, reference_decrypt, true}};

// An input of several chunks, which the threads take when they can be had.
std::string input_for(const Direction& d, std::size_t plain_bytes) {
  const std::string plain = random_bytes(plain_bytes, 1);
  return d.takes_container ? run(reference_encrypt, plain).bytes : plain;
}

void expect_same(const Outcome& got, const Outcome& expected) {
  EXPECT_FALSE(got.fatal);
  EXPECT_EQ(got.bytes.size(), expected.bytes.size());
  EXPECT_TRUE(got.bytes == expected.bytes);
  EXPECT_EQ(got.printed, expected.printed);
}

// The threads of this process, where the OS lists them.
std::optional<std::size_t> thread_count() {
#ifdef __linux__
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
#else
  return std::nullopt;
#endif
}

TEST(PassFaults, SequentialPassTakesOverWhenNoThreadOrBufferCanBeHad) {
  struct Case {
    const char* name;
    PassFaults faults;
    unsigned threads;  // the pass ran on these, 0 for the calling thread alone
  };
  const Case cases[] = {{"no fault", {}, 4},
                        {"no buffers", {.no_buffers = true}, 0},
                        {"the first thread start fails", {.failing_start = 1}, 0}};
  for (const Direction& d : kDirections) {
    const std::string input = input_for(d, 3 * kChunk + 5);
    const Outcome expected = run(d.reference, input);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << d.name << ", " << c.name);
      const Forced forced(4, c.faults);
      expect_same(run(d.fast, input), expected);
      EXPECT_EQ(probe.threads_run, c.threads);
    }
  }
}

TEST(PassFaults, ThreadsThatStartedRunThePassAndAreJoined) {
  // A runtime may start a thread of its own along with the process's first
  // one (ThreadSanitizer does); it is there before anything is counted.
  std::thread([] {}).join();
  for (const Direction& d : kDirections) {
    const std::string input = input_for(d, 7 * kChunk + 3);
    const Outcome expected = run(d.reference, input);
    for (const unsigned failing : {2u, 3u, 4u}) {
      SCOPED_TRACE(testing::Message() << d.name << ", thread start " << failing << " of 4 fails");
      const std::optional<std::size_t> before = thread_count();
      const Forced forced(4, {.failing_start = failing});
      expect_same(run(d.fast, input), expected);
      EXPECT_EQ(probe.threads_run, failing - 1);
      EXPECT_EQ(thread_count(), before) << "a thread outlived its pass";
    }
  }
}

#if defined(CORVEXAN_HAVE_FAILING_STREAM)
// The output takes two chunks and part of the third. The threads ahead of
// the failed chunk hold later chunks; none of them may take its turn: no dot
// of theirs is printed, and nothing is written or read for them.
TEST(PassFaults, WriteFailingWhileSeveralThreadsHoldChunks) {
  for (const Direction& d : kDirections) {
    const std::string input = input_for(d, 10 * kChunk);
    const std::size_t header = d.takes_container ? 0 : 4;  // the length field written first
    const std::size_t room = header + 2 * kChunk + 100;
    for (const unsigned workers : {2u, 3u, 4u}) {
      SCOPED_TRACE(testing::Message() << d.name << ", " << workers << " cipher threads");
      File in = test::file_holding(input);
      std::size_t taken = 0;
      File out = test::full_after(room, &taken);
      const Forced forced(workers, {});
      const Outcome o = test::capture(in.get(), out.get(), [&](std::FILE* i, std::FILE* w) {
        d.fast(i, w, kKey, static_cast<std::int32_t>(input.size()));
      });
      EXPECT_TRUE(o.fatal);
      const std::size_t dots = std::min(o.printed.find_first_not_of('.'), o.printed.size());
      EXPECT_EQ(dots, test::dots_for_words(3 * kChunk / 2).size())
          << "the dots of the chunks up to the failed one, and none after";
      EXPECT_EQ(o.printed.substr(dots), "");
      EXPECT_EQ(o.cause, FatalExit::Cause::write_failed);
      EXPECT_EQ(taken, room) << "every chunk before the failed one was written";
      const auto read = static_cast<std::size_t>(std::ftell(in.get()));
      EXPECT_LE(read, (d.takes_container ? 4 : 0) + (3 + workers - 1) * kChunk)
          << "reads went on past the chunks the threads held";
    }
  }
}
#endif

}  // namespace
}  // namespace corvexan
