// Throughput of the cipher under a WebAssembly engine (Node), where Google
// Benchmark is not built: each path of cipher_idea_blocks on 64 MiB in place,
// as cipher_bench measures them natively, and a whole encryption and
// decryption through the module's interface, 1 GiB fed in 1 MiB chunks.
//
//   node --no-experimental-fetch build/web/bench/web_bench.js [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "idea/blocks.hpp"
#include "idea/idea.hpp"
#include "web/corvexan_web.h"

namespace corvexan {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kBufferBytes = 64 * kMiB;

// The keys of cipher_bench: a random one, and 0001 ... 0008, whose schedule
// has a zero multiplicative subkey.
constexpr KeyWords kRandomKey{0x3A91, 0x6C07, 0xE25D, 0x14F8, 0x9B32, 0x07C6, 0xD4E1, 0x5F2A};
constexpr KeyWords kStandardKey{1, 2, 3, 4, 5, 6, 7, 8};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const std::string& name, std::vector<double> rates) {
  std::sort(rates.begin(), rates.end());
  std::printf("%-36s median %8.1f MiB/s  (min %.1f, max %.1f, %zu runs)\n", name.c_str(),
              rates[rates.size() / 2], rates.front(), rates.back(), rates.size());
}

void bench_path(IdeaPath path, const char* key_name, const KeyWords& key, int runs,
                std::vector<std::uint8_t>& buf) {
  IDEAkey Z{};
  en_key_idea(key, Z);
  cipher_idea_blocks(buf, buf, Z, WordOrder::big_endian, WordOrder::little_endian,
                     path);  // warm-up
  std::vector<double> rates;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    cipher_idea_blocks(buf, buf, Z, WordOrder::big_endian, WordOrder::little_endian, path);
    rates.push_back(static_cast<double>(kBufferBytes) / kMiB / seconds_since(start));
  }
  report(std::string("corvexan/") + idea_path_name(path) + "/" + key_name, rates);
}

// One pass over `total` bytes through the interface, the same 1 MiB of input
// fed again and again; gives MiB/s of input.
double interface_pass(int to_or_from, std::uint64_t total, std::vector<std::uint8_t>& in,
                      std::vector<std::uint8_t>& out) {
  const std::uint8_t phrase[] = {'q', 'u', 'i', 'l', 't'};
  const std::uint32_t h = cvx_begin(to_or_from, phrase, sizeof phrase, static_cast<double>(total));
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t done = 0; done < total; done += in.size()) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(in.size(), total - done));
    if (cvx_feed(h, in.data(), n, done + n == total, out.data(),
                 static_cast<std::uint32_t>(out.size())) < 0) {
      std::fprintf(stderr, "feed failed\n");
      std::exit(1);
    }
  }
  const double rate = static_cast<double>(total) / kMiB / seconds_since(start);
  cvx_end(h);
  return rate;
}

void bench_interface(int runs) {
  std::vector<std::uint8_t> in(kMiB), out(cvx_output_bound(kMiB));
  std::mt19937 gen(1);
  for (auto& b : in) b = static_cast<std::uint8_t>(gen());
  // The container of 1 GiB: a length field 2^30 and 2^27 + 1 blocks; the
  // body's bytes are the same 1 MiB again, which decrypts as any other.
  const std::uint64_t plain = std::uint64_t{1} << 30;
  std::vector<double> enc, dec;
  for (int r = 0; r < runs; ++r) {
    enc.push_back(interface_pass(1, plain, in, out));
    // Decryption reads its length field from the first 4 bytes: 2^30.
    in[0] = 0, in[1] = 0, in[2] = 0, in[3] = 0x40;
    dec.push_back(interface_pass(0, 4 + plain + 8, in, out));
  }
  report("interface/encrypt 1 GiB, 1 MiB chunks", enc);
  report("interface/decrypt 1 GiB, 1 MiB chunks", dec);
}

}  // namespace
}  // namespace corvexan

int main(int argc, char** argv) {
  using namespace corvexan;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<std::uint8_t> buf(kBufferBytes);
  std::mt19937_64 gen(1);
  for (auto& b : buf) b = static_cast<std::uint8_t>(gen());
  for (const IdeaPath p : {IdeaPath::simd128, IdeaPath::scalar}) {
    if (!idea_path_supported(p)) continue;
    bench_path(p, "random_key", kRandomKey, runs, buf);
    bench_path(p, "standard_key", kStandardKey, runs, buf);
  }
  bench_interface(std::max(1, runs / 2));
  return 0;
}
