// The byte and word stream routines and the end-of-input flag they raise.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "container/container.hpp"
#include "container/temp_stream.hpp"
#include "driver/fatal.hpp"
#include "driver/stream.hpp"

namespace corvexan {
namespace {

using test::File;
using test::file_holding;

// Rewinds before reading, so it returns the whole file wherever the last write left the position.
std::string contents(std::FILE* f) {
  return test::contents<std::string>(f);
}

TEST(ReadChar, GivesEachByteThenZeroAndTheFlagStaysRaised) {
  File f = file_holding("A\xff");
  // The flag is shared by all these tests and reads only ever raise it, so each test sets it
  // before its first read.
  end_of_file = 0;
  EXPECT_EQ(read_char_from_file(f.get()), 'A');
  EXPECT_EQ(end_of_file, 0);
  // Where char is signed this byte comes back as -1, the usual EOF value; the cast allows
  // comparison with 0xFF, and the flag check below shows it was taken as data.
  EXPECT_EQ(static_cast<unsigned char>(read_char_from_file(f.get())), 0xFF);
  EXPECT_EQ(end_of_file, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read_char_from_file(f.get()), '\0');
    EXPECT_EQ(end_of_file, 1);
  }
}

TEST(ReadChar, NeverClearsTheFlag) {
  File f = file_holding("x");
  end_of_file = 1;
  EXPECT_EQ(read_char_from_file(f.get()), 'x');
  EXPECT_EQ(end_of_file, 1);
  // Lowered by hand, since no read would do it for whatever runs next.
  end_of_file = 0;
}

TEST(ReadWord, LowByteFirstAndALoneLastByteInTheLowHalf) {
  File f = file_holding(std::string("\x34\x12\xcd\xab\x7f", 5));
  end_of_file = 0;
  EXPECT_EQ(read_word16_from_file(f.get()), 0x1234);
  EXPECT_EQ(read_word16_from_file(f.get()), 0xABCD);
  // Four of the five bytes are used up; the flag rises only when a read comes up short.
  EXPECT_EQ(end_of_file, 0);
  EXPECT_EQ(read_word16_from_file(f.get()), 0x007F);
  EXPECT_EQ(end_of_file, 1);
  EXPECT_EQ(read_word16_from_file(f.get()), 0);
  EXPECT_EQ(end_of_file, 1);
}

TEST(ReadWord, AtEndGivesZero) {
  File f = file_holding("");
  end_of_file = 0;
  EXPECT_EQ(read_word16_from_file(f.get()), 0);
  EXPECT_EQ(end_of_file, 1);
}

TEST(Write, WordsLowByteFirstAndCharsAsTheyAre) {
  File f(test::temporary_file());
  write_word16_to_file(0x1234, f.get());
  write_char_to_file('\xff', f.get());
  write_word16_to_file(0x00FF, f.get());
  write_char_to_file('\0', f.get());
  write_word16_to_file(0xFF00, f.get());
  // The explicit 8 keeps the zero bytes: without it the string would stop after four. The writes
  // give 34 12, ff, ff 00, 00, 00 ff in turn.
  EXPECT_EQ(contents(f.get()), std::string("\x34\x12\xff\xff\x00\x00\x00\xff", 8));
}

TEST(Write, FailureIsFatal) {
#ifdef _WIN32
  File f(std::fopen("NUL", "rb"));  // a stream that refuses writes
#else
  File f(std::fopen("/dev/null", "rb"));  // a stream that refuses writes
#endif
  ASSERT_NE(f, nullptr);
  const auto cause = [](auto write) {
    try {
      write();
    } catch (const FatalExit& fatal) {
      return fatal.cause;
    }
    // Reached only when nothing was thrown; any value other than write_failed makes the
    // expectations below fail.
    return FatalExit::Cause::reported;
  };
  EXPECT_EQ(cause([&] { write_word16_to_file(0x1234, f.get()); }), FatalExit::Cause::write_failed);
  EXPECT_EQ(cause([&] { write_char_to_file('a', f.get()); }), FatalExit::Cause::write_failed);
}

}  // namespace
}  // namespace corvexan
