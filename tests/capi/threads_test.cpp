// Many threads through the interface at once, sharing one key: buffers,
// streams and files, each thread's results checked against the one-thread
// buffer call. Run under ThreadSanitizer by its preset.
#include <corvexan.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/random_bytes.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr unsigned kThreads = 16;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path& p, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // any file call opens it.
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string encrypted(const cvx_key* key, const std::string& plain) {
  std::string box(static_cast<std::size_t>(cvx_container_size(plain.size())), '\0');
  std::size_t n = 0;
  // EXPECT rather than ASSERT, since gtest's fatal checks return without a value and cannot stand
  // in a function that returns a string.
  EXPECT_EQ(cvx_encrypt(key, plain.data(), plain.size(), box.data(), box.size(), &n), CVX_OK);
  return box;
}

std::string decrypted(const cvx_key* key, const std::string& box) {
  // The buffer is as large as the container, and the result is cut to the length the call reports
  // in n.
  std::string out(box.size(), '\0');
  std::size_t n = 0;
  EXPECT_EQ(cvx_decrypt(key, box.data(), box.size(), out.data(), out.size(), &n, nullptr), CVX_OK);
  return out.substr(0, n);
}

std::string streamed(const cvx_key* key, const std::string& plain, std::size_t piece) {
  cvx_stream* s = nullptr;
  EXPECT_EQ(cvx_encrypt_stream_new(key, plain.size(), &s), CVX_OK);
  std::string out, chunk(cvx_stream_bound(piece), '\0');
  std::size_t n = 0;
  for (std::size_t at = 0; at < plain.size(); at += piece) {
    // The last piece may be short: 71001 bytes in pieces of 978 make 72 full ones and one of 585.
    const std::size_t take = std::min(piece, plain.size() - at);
    EXPECT_EQ(cvx_stream_feed(s, plain.data() + at, take, chunk.data(), chunk.size(), &n), CVX_OK);
    out.append(chunk, 0, n);
  }
  EXPECT_EQ(cvx_stream_finish(s, chunk.data(), chunk.size(), &n, nullptr), CVX_OK);
  cvx_stream_free(s);
  return out.append(chunk, 0, n);
}

// One thread's work; its failures are counted, as gtest's checks are.
void work(const cvx_key* key, const fs::path& dir, unsigned t) {
  // Sizes cycle through 1000, 71001 and 141002 bytes; seeding with t varies the content between
  // threads of equal size.
  const std::string plain = corvexan::test::random_bytes(1000 + 70001 * (t % 3), t);
  const std::string box = encrypted(key, plain);
  EXPECT_TRUE(decrypted(key, box) == plain);
  // Pieces run from 1 byte in thread 0 to 14656 in thread 15; the container must not depend on how
  // the input was cut.
  EXPECT_TRUE(streamed(key, plain, 1 + 977 * t) == box);
  std::array<char, 32> name{};
  (void)std::snprintf(name.data(), name.size(), "t%u.txt", t);
  // A name per thread lets them share the directory without touching each other's files.
  const fs::path file = dir / name.data();
  // A few run their pass on threads of its own too.
  std::string input = plain;
  if (t % 4 == 0) input.resize(input.size() + (3 << 20), 'x');
  write_all(file, input);
  cvx_file_options o{};
  o.size = sizeof o;
  o.threads = 2;
  o.overwrite = static_cast<int>(t % 2);
  cvx_file_result r{};
  ASSERT_EQ(cvx_encrypt_file(key, file.c_str(), &o, &r), CVX_OK) << r.path;
  // Encrypted afresh because input may be 3 MiB longer than plain, so box need not match.
  EXPECT_TRUE(read_all(r.path) == encrypted(key, input));
  ASSERT_EQ(cvx_decrypt_file(key, r.path, &o, &r), CVX_OK) << r.path;
  EXPECT_TRUE(read_all(r.path) == input);
}

TEST(Threads, SixteenAtOnceShareOneKey) {
  cvx_key* key = nullptr;
  ASSERT_EQ(cvx_key_new("quilt", 5, CVX_ENCODING_UTF8, &key), CVX_OK);
  const corvexan::test::ScratchDir dir("capi-threads-");
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) threads.emplace_back(work, key, dir.path(), t);
  for (std::thread& t : threads) t.join();
  // The threads hold the bare key pointer, so it is freed only after every join.
  cvx_key_free(key);
}

}  // namespace
