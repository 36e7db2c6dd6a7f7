// The passes over an input held whole against the stream passes: the same
// container, the same plain bytes and the same fill verdict for sizes up to
// the buffer's limit and for damaged containers; and how they end on a short
// buffer, a failed read or write, and a progress that stops them.
#include "container/whole_pass.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "container/pipeline.hpp"
#include "container/temp_stream.hpp"
#include "support/random_bytes.hpp"

namespace corvexan {
namespace {

constexpr KeyWords kKey{0x7175, 0x696c, 0x7400, 0x1234, 0xffff, 0x0000, 0x0001, 0x8000};
constexpr std::size_t kBuffer = 64 * 1024;

// The largest inputs that fit the buffer: plain files and containers.
constexpr std::size_t kLargestPlain = kBuffer - 9;
constexpr std::size_t kLargestContainer = kBuffer - 5;

std::string stream_encrypted(const std::string& plain) {
  test::File in = test::file_holding(plain);
  test::File out(test::temporary_file());
  EXPECT_EQ(encrypt_pass(in.get(), out.get(), kKey, static_cast<std::int32_t>(plain.size()), {}),
            PassEnd::done);
  return test::contents<std::string>(out.get());
}

struct Decrypted {
  std::string plain;
  bool fill_zero = false;
};

Decrypted stream_decrypted(const std::string& container) {
  test::File in = test::file_holding(container);
  test::File out(test::temporary_file());
  DecryptionSummary summary;
  EXPECT_EQ(decrypt_pass(in.get(), out.get(), kKey, {}, summary), PassEnd::done);
  return {test::contents<std::string>(out.get()), summary.fill_was_zero};
}

// A fresh directory under the system's temporary one, removed with its files.
class Scratch {
 public:
  Scratch()
      : path_(std::filesystem::temp_directory_path() /
              ("corvexan-whole-" + std::to_string(std::random_device{}()))) {
    std::filesystem::create_directory(path_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class WholePass : public ::testing::Test {
 protected:
  void TearDown() override { directory_ = os::Directory(); }

  // A new input holding `bytes`, opened to read.
  os::File input(const std::string& bytes) {
    const std::string name = "in" + std::to_string(inputs_++);
    std::ofstream(dir_.path() / name, std::ios::binary) << bytes;
    return os::open_for_probe(directory_, name.c_str());
  }

  // A new empty file to write a result to (each of its own: Windows frees
  // no name of an open file).
  os::File output() {
    const std::string name = "out" + std::to_string(outputs_++);
    os::File out;
    EXPECT_EQ(os::create_exclusive_locked(directory_, name.c_str(), out), os::Created::ok);
    return out;
  }

  // What `out` holds, read through it (Windows lets no other handle read a
  // locked file).
  static std::string written(const os::File& out) {
    std::string bytes;
    std::array<std::uint8_t, 4096> chunk{};
    for (;;) {
      const std::int64_t n = os::read_at(out, chunk, static_cast<std::int64_t>(bytes.size()));
      if (n <= 0) return bytes;
      bytes.append(reinterpret_cast<const char*>(chunk.data()), static_cast<std::size_t>(n));
    }
  }

  Scratch dir_;
  unsigned inputs_ = 0;
  unsigned outputs_ = 0;
  os::Directory directory_ = os::open_directory_of((dir_.path() / "x").string());
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kBuffer, 0xA5);
};

TEST_F(WholePass, EncryptsAsTheStreamPass) {
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
        std::size_t{1024}, std::size_t{4096}, kLargestPlain - 8, kLargestPlain}) {
    SCOPED_TRACE(size);
    const std::string plain = test::random_bytes(size, static_cast<unsigned>(size + 1));
    ASSERT_TRUE(fits_whole(Direction::encrypt, static_cast<std::int64_t>(size), kBuffer));
    const os::File in = input(plain);
    const os::File out = output();
    EXPECT_EQ(encrypt_whole(in, static_cast<std::int64_t>(size), out, kKey, {}, buffer_),
              PassEnd::done);
    EXPECT_EQ(written(out), stream_encrypted(plain));
  }
}

// Whole containers, and the damaged ones a caller may hand it: cut inside
// the length field or a block, extra bytes, a length beyond the data or
// below zero, and one under a wrong key (its fill fails).
TEST_F(WholePass, DecryptsAsTheStreamPass) {
  const std::string whole = stream_encrypted(test::random_bytes(1000, 7));
  const std::string wide = stream_encrypted(test::random_bytes(kLargestContainer - 12, 8));
  std::string negative = whole;
  negative[3] = '\x80';
  std::string longer = whole;
  longer[1] = '\x7f';
  std::string wrong_key = whole;
  wrong_key[whole.size() - 1] ^= 1;
  const std::vector<std::string> cases{"",
                                       "\x01\x02",
                                       whole.substr(0, 4),
                                       whole,
                                       whole.substr(0, 500),
                                       whole.substr(0, 503),
                                       whole + "extra",
                                       negative,
                                       longer,
                                       wrong_key,
                                       wide};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& container = cases[i];
    ASSERT_TRUE(
        fits_whole(Direction::decrypt, static_cast<std::int64_t>(container.size()), kBuffer));
    const os::File in = input(container);
    const os::File out = output();
    DecryptionSummary summary;
    EXPECT_EQ(decrypt_whole(in, static_cast<std::int64_t>(container.size()), out, kKey, {}, buffer_,
                            summary),
              PassEnd::done);
    const Decrypted expected = stream_decrypted(container);
    EXPECT_EQ(written(out), expected.plain);
    EXPECT_EQ(summary.fill_was_zero, expected.fill_zero);
  }
}

TEST(WholePassLimit, TheLargestInputsFitAndOneMoreByteDoesNot) {
  EXPECT_TRUE(fits_whole(Direction::encrypt, kLargestPlain, kBuffer));
  EXPECT_FALSE(fits_whole(Direction::encrypt, kLargestPlain + 1, kBuffer));
  EXPECT_TRUE(fits_whole(Direction::decrypt, kLargestContainer, kBuffer));
  EXPECT_FALSE(fits_whole(Direction::decrypt, kLargestContainer + 1, kBuffer));
  EXPECT_FALSE(fits_whole(Direction::encrypt, -1, kBuffer));
}

// Nothing of the file read is left in the buffer, whichever way the pass ends.
TEST_F(WholePass, WipesWhatItHeld) {
  const std::string plain(3000, 'p');
  const os::File in = input(plain);
  const os::File out = output();
  EXPECT_EQ(encrypt_whole(in, 3000, out, kKey, {}, buffer_), PassEnd::done);
  EXPECT_EQ(std::count(buffer_.begin(), buffer_.begin() + 3016, 0), 3016);
  bool (*stop)(void*, std::uint64_t, std::uint64_t) = [](void*, std::uint64_t, std::uint64_t) {
    return false;
  };
  const os::File again = output();
  const std::string container = stream_encrypted(plain);
  const os::File sealed = input(container);
  DecryptionSummary summary;
  EXPECT_EQ(decrypt_whole(sealed, static_cast<std::int64_t>(container.size()), again, kKey,
                          {.report = stop}, buffer_, summary),
            PassEnd::stopped);
  EXPECT_EQ(written(again), "");
  EXPECT_EQ(std::count(buffer_.begin(), buffer_.begin() + 3016, 0), 3016);
}

// A write that fails (the output open for reading only), a read that fails
// (a directory's), and an input too large for the buffer.
TEST_F(WholePass, TellsHowItFailed) {
  const os::File in = input("abc");
  const os::File out = output();
  const os::File read_only_out = os::open_for_probe(directory_, "out0");
  EXPECT_EQ(encrypt_whole(in, 3, read_only_out, kKey, {}, buffer_), PassEnd::write_failed);
#ifndef _WIN32
  std::filesystem::create_directory(dir_.path() / "sub");
  const os::File directory = os::open_for_probe(directory_, "sub");
  ASSERT_TRUE(directory);
  EXPECT_EQ(encrypt_whole(directory, 3, out, kKey, {}, buffer_), PassEnd::read_failed);
#endif
  EXPECT_EQ(encrypt_whole(in, kLargestPlain + 1, out, kKey, {}, buffer_), PassEnd::read_failed);
  EXPECT_EQ(written(out), "");
}

}  // namespace
}  // namespace corvexan
