// Too little memory (RLIMIT_AS, as `prlimit --as` sets it): when the chunk
// buffers or threads cannot be had, the pass runs in the calling thread
// through its static buffer instead. The run then gives the same result, or
// fails with one of the program's own messages on stdout; nothing reaches
// stderr and nothing aborts. A small stack (RLIMIT_STACK, as `ulimit -s` sets
// it) holds no pass buffer, so every run completes under it.
#include <algorithm>
#include <vector>

#include "expected_output.hpp"
#include "harness.hpp"

namespace corvexan::cli {
namespace {

using expected::kTemp;
const std::string kKey = "pass1234";
constexpr unsigned long kMiB = 1ul << 20;

RunOptions limited_to(unsigned long bytes) {
  RunOptions options;
  options.address_space_limit = bytes;
  return options;
}

// The address-space limits to try: a few generous ones, then down in steps
// to the smallest under which the binary still loads (a usage run prints its
// text). A sanitizer build, which reserves terabytes, loads under none.
std::vector<unsigned long> limits_that_load(const fs::path& dir) {
  std::vector<unsigned long> limits;
  RunOptions options = limited_to(0);
  options.cwd = dir;
  for (unsigned long limit : {64 * kMiB, 32 * kMiB, 16 * kMiB, 12 * kMiB, 8 * kMiB}) {
    options.address_space_limit = limit;
    if (run_corvexan({}, options).out == expected::kUsageA) limits.push_back(limit);
  }
  if (limits.empty()) return limits;
  for (unsigned long limit = 8 * kMiB - kMiB / 4; limit > kMiB; limit -= kMiB / 4) {
    options.address_space_limit = limit;
    if (run_corvexan({}, options).out != expected::kUsageA) break;
    limits.push_back(limit);
  }
  return limits;
}

struct MemoryCase {
  const char* mode;
  std::string stem;  // of the input's name; a long one does not fit a small string
};

class LittleMemory : public CliTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(LittleMemory, SameResultOrADescribedFailure) {
#if defined(CORVEXAN_TSAN)
  GTEST_SKIP() << "ThreadSanitizer maps its shadow memory at start, far past any of these limits";
#endif
  const std::string mode = GetParam().mode;
  const std::string stem = GetParam().stem;
  const bool decrypt = mode[0] == 'd';
  const std::vector<unsigned long> limits = limits_that_load(dir_);
  if (limits.empty()) GTEST_SKIP() << "the binary loads under none of the limits (sanitizers?)";

  // Several chunks, so a pass with enough memory runs on several threads.
  const std::string plain = random_bytes(3 * kMiB + 13, 21);
  write_file(path(stem + ".txt"), plain);
  ASSERT_EQ(run({stem + ".txt", "e", kKey}).status, 255);
  const std::string container = read_file(path(stem + ".enc"));
  const std::string input = stem + (decrypt ? ".enc" : ".txt");
  const std::string& before = decrypt ? container : plain;
  const std::string& result = decrypt ? plain : container;
  const std::string done_name = mode.size() > 1 ? input : stem + (decrypt ? ".dec" : ".enc");
  const std::string head = decrypt ? decoding_line(input) : encoding_line(input);
  const std::string dots = dots_for_words(words_of_container(container.size()));

  for (const unsigned long limit : limits) {
    SCOPED_TRACE(testing::Message() << "RLIMIT_AS " << limit);
    for (const auto& name : files()) fs::remove(path(name));
    write_file(path(stem + ".txt"), plain);
    if (decrypt) write_file(path(stem + ".enc"), container);

    const RunResult r = run({input, mode, kKey}, limited_to(limit));

    EXPECT_EQ(r.status, 255) << "never an abort (134)";
    EXPECT_EQ(r.err, "");
    if (r.out == head + dots) {
      EXPECT_TRUE(read_file(path(done_name)) == result);
      EXPECT_FALSE(fs::exists(path(kTemp)));
    } else {
      // Too little even for a stream: a failure the program describes, before
      // anything was written, and the input as it was.
      // The temporary file's message is followed by the system's reason.
      const bool described =
          r.out.starts_with("\nError opening File " + input + "\n") ||
          r.out.starts_with("\nError opening temporary file\nThe system's reason: ");
      EXPECT_TRUE(described) << "unexpected output: " << r.out.substr(0, 200);
      EXPECT_TRUE(read_file(path(input)) == before);
      EXPECT_FALSE(fs::exists(path(done_name)) && done_name != input);
    }
  }
}

// A 40-byte name: placement, which runs after the pass has taken what memory
// there was, derives the result's name from it without the heap.
const std::string kLongStem(36, 'n');

INSTANTIATE_TEST_SUITE_P(Modes, LittleMemory,
                         ::testing::Values(MemoryCase{"e", "a"}, MemoryCase{"ew", "a"},
                                           MemoryCase{"d", "a"}, MemoryCase{"dw", "a"},
                                           MemoryCase{"e", kLongStem}, MemoryCase{"d", kLongStem},
                                           MemoryCase{"ew", kLongStem}));

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

class SmallStack : public CliTest, public ::testing::WithParamInterface<unsigned long> {};

// Every mode, on inputs of one sequential buffer, of one chunk and of several.
TEST_P(SmallStack, EveryModeCompletes) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime needs more stack than this";
  if (!emulator().empty()) GTEST_SKIP() << "the limit would bind the emulator, not the program";
  RunOptions small;
  small.stack_limit = GetParam();
  for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{65537},
                                 std::size_t{kMiB}, std::size_t{3 * kMiB + 13}}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    for (const auto& name : files()) fs::remove(path(name));
    const std::string plain = random_bytes(size, 22);
    const std::string dots = dots_for_words(words_of_plain(size));
    write_file(path("a.txt"), plain);
    write_file(path("w.txt"), plain);

    const RunResult enc = run({"a.txt", "e", kKey}, small);
    EXPECT_EQ(enc.status, 255);
    EXPECT_EQ(enc.out, encoding_line("a.txt") + dots);
    const std::string container = read_file(path("a.enc"));
    EXPECT_EQ(container.size(), container_size(size));
    const RunResult dec = run({"a.enc", "d", kKey}, small);
    EXPECT_EQ(dec.out, decoding_line("a.enc") + dots);
    EXPECT_TRUE(read_file(path("a.dec")) == plain);

    EXPECT_EQ(run({"w.txt", "ew", kKey}, small).out, encoding_line("w.txt") + dots);
    EXPECT_TRUE(read_file(path("w.txt")) == container);
    EXPECT_EQ(run({"w.txt", "dw", kKey}, small).out, decoding_line("w.txt") + dots);
    EXPECT_TRUE(read_file(path("w.txt")) == plain);
    EXPECT_FALSE(fs::exists(path(kTemp)));
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, SmallStack, ::testing::Values(16ul << 10, 64ul << 10));

}  // namespace
}  // namespace corvexan::cli
