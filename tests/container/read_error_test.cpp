// A read that fails is fatal on every path, never the end of the input: the
// stream routines, the length field, the passes on one thread and on several,
// and the reference passes. FatalExit names the failed read (the command line
// prints its message), nothing but dots is printed, and
// nothing read after the failure reaches the output.
#include <gtest/gtest.h>

#include <string>

#include "container/capture.hpp"
#include "container/container.hpp"
#include "container/forced_passes.hpp"
#include "container/pipeline.hpp"
#include "container/temp_stream.hpp"
#include "driver/fatal.hpp"
#include "driver/length_field.hpp"
#include "driver/reference.hpp"
#include "driver/stream.hpp"
#include "support/random_bytes.hpp"

// The failing stream needs glibc; the command-line read-error tests cover
// the other platforms' builds where they can.
#if defined(CORVEXAN_HAVE_FAILING_STREAM)
namespace corvexan {
namespace {

using test::File;
using test::random_bytes;

constexpr KeyWords kKey{0x7175, 0x696c, 0x7400, 0, 0, 0x7175, 0x696c, 0x7400};

// Runs `body` on a stream that fails at `fault_at`; what it printed after
// the dots, and the output's size.
template <class Body>
std::pair<std::string, std::size_t> fail_reading(const std::string& input, std::size_t fault_at,
                                                 Body body) {
  File in = test::failing_at(input, fault_at);
  const test::Captured<std::string> c = test::capture(in.get(), body);
  EXPECT_TRUE(c.fatal);
  EXPECT_EQ(c.cause, FatalExit::Cause::read_failed);
  std::string printed = c.printed;
  printed.erase(0, printed.find_first_not_of('.'));
  return {printed, c.bytes.size()};
}

TEST(ReadError, StreamRoutinesAndLengthField) {
  const std::string input = "abcdef";
  EXPECT_EQ(
      fail_reading(input, 0, [](std::FILE* in, std::FILE*) { read_char_from_file(in); }).first, "");
  EXPECT_EQ(
      fail_reading(input, 1, [](std::FILE* in, std::FILE*) { read_word16_from_file(in); }).first,
      "");
  EXPECT_EQ(fail_reading(input, 3, [](std::FILE* in, std::FILE*) { read_length_field(in); }).first,
            "");
}

struct PassCase {
  const char* name;
  void (*pass)(std::FILE*, std::FILE*, std::span<const uint16, 8>);
};

void fast_encrypt(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key) {
  test::forced_cipher_file(in, out, key, 0);
}
void reference_encrypt(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key) {
  reference_cipher_file(in, out, key, 0);
}

TEST(ReadError, EveryPassAnywhereInTheInput) {
  const std::size_t c = kChunkBytes;
  const std::string input = random_bytes(3 * c + 100, 1);
  const PassCase passes[] = {{"cipher_file", fast_encrypt},
                             {"decipher_file", test::forced_decipher_file},
                             {"reference_cipher_file", reference_encrypt},
                             {"reference_decipher_file", reference_decipher_file}};
  for (const PassCase& p : passes) {
    for (const unsigned workers : {1u, 3u}) {
      const test::ForcedWorkers forced(workers);
      for (const std::size_t fault_at : {std::size_t{0}, std::size_t{5}, c - 1, c, 2 * c + 9}) {
        SCOPED_TRACE(testing::Message()
                     << p.name << " fault at " << fault_at << ", " << workers << " cipher threads");
        const auto [printed, written] = fail_reading(
            input, fault_at, [&](std::FILE* in, std::FILE* out) { p.pass(in, out, kKey); });
        EXPECT_EQ(printed, "");
        EXPECT_LE(written, fault_at + 4) << "nothing past the failed read is written";
      }
    }
  }
}

}  // namespace
}  // namespace corvexan
#endif
