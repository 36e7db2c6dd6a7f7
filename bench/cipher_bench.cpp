// Single-thread throughput of each IDEA path of cipher_idea_blocks, and of
// libgcrypt's and Botan 2's IDEA, over one buffer much larger than the caches.
//
//   cipher_bench --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "idea/blocks.hpp"
#include "idea/idea.hpp"

#if CORVEXAN_HAVE_GCRYPT
#include <gcrypt.h>
#endif
#if CORVEXAN_HAVE_BOTAN
#include <botan/block_cipher.h>
#endif

namespace corvexan {
namespace {

// A whole number of 8-byte blocks, 8388608 of them, so no path is left with a partial block.
constexpr std::size_t kBufferBytes = std::size_t{64} << 20;

// A random key, and the standard test key 0001 0002 ... 0008, whose schedule
// has a zero multiplicative subkey and so takes the 1 - x variant.
constexpr KeyWords kRandomKey{0x3A91, 0x6C07, 0xE25D, 0x14F8, 0x9B32, 0x07C6, 0xD4E1, 0x5F2A};
constexpr KeyWords kStandardKey{1, 2, 3, 4, 5, 6, 7, 8};

// One buffer shared by all benchmarks, filled on first use from a fixed seed. They encrypt it in
// place, so each starts from what the one before left. Callers fetch it before their timed loop,
// which keeps the fill out of the result.
std::vector<std::uint8_t>& buffer() {
  static std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> d(kBufferBytes);
    std::mt19937_64 gen(1);
    for (auto& b : d) b = static_cast<std::uint8_t>(gen());
    return d;
  }();
  return data;
}

// The libraries take the key as bytes, high byte of each word first: 0x3A91 becomes 3A 91. This
// gives them the same key as bm_corvexan.
std::array<std::uint8_t, 16> key_bytes(const KeyWords& key) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(key[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(key[i]);
  }
  return bytes;
}

// Called after the timed loop, when the iteration count is final; each iteration handles the whole
// buffer once.
void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kBufferBytes));
}

// In place, words big-endian in and little-endian out as the encryption pass
// does.
void bm_corvexan(benchmark::State& state, IdeaPath path, KeyWords key) {
  IDEAkey Z{};
  // The schedule is built once, outside the loop, so only the block cipher is timed.
  en_key_idea(key, Z);
  std::vector<std::uint8_t>& buf = buffer();
  for (auto _ : state) {
    cipher_idea_blocks(buf, buf, Z, WordOrder::big_endian, WordOrder::little_endian, path);
    // Makes the compiler assume that memory is read here, so the stores of each pass have to be
    // carried out.
    benchmark::ClobberMemory();
  }
  finish(state);
}

#if CORVEXAN_HAVE_GCRYPT
void bm_gcrypt(benchmark::State& state, KeyWords key) {
  // libgcrypt requires this call before its other functions, and the settings must come before
  // initialization is declared finished.
  gcry_check_version(nullptr);
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  gcry_cipher_hd_t h = nullptr;
  const auto bytes = key_bytes(key);
  // ECB treats each block by itself, without chaining. The key is set only if the open succeeded,
  // since || stops at the first failure.
  if (gcry_cipher_open(&h, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_ECB, 0) != 0 ||
      gcry_cipher_setkey(h, bytes.data(), bytes.size()) != 0) {
    state.SkipWithError("libgcrypt has no IDEA");
    return;
  }
  std::vector<std::uint8_t>& buf = buffer();
  for (auto _ : state) {
    // A null input of length 0 tells libgcrypt to encrypt the output buffer in place.
    gcry_cipher_encrypt(h, buf.data(), buf.size(), nullptr, 0);
    benchmark::ClobberMemory();
  }
  gcry_cipher_close(h);
  finish(state);
}
#endif

#if CORVEXAN_HAVE_BOTAN
void bm_botan(benchmark::State& state, KeyWords key) {
  const auto cipher = Botan::BlockCipher::create("IDEA");
  if (!cipher) {
    state.SkipWithError("Botan has no IDEA");
    return;
  }
  const auto bytes = key_bytes(key);
  cipher->set_key(bytes.data(), bytes.size());
  std::vector<std::uint8_t>& buf = buffer();
  for (auto _ : state) {
    // The last argument counts blocks, not bytes: 67108864 / 8 = 8388608.
    cipher->encrypt_n(buf.data(), buf.data(), buf.size() / 8);
    benchmark::ClobberMemory();
  }
  // Botan may have several IDEA implementations; the label shows which one was measured.
  state.SetLabel(cipher->provider());
  finish(state);
}
#endif

// Registers at run time because the set of usable paths is known only then. Names have the form
// library/key, with the path in between for corvexan, so a filter can pick out one group.
void register_all() {
  struct Key {
    const char* name;
    KeyWords words;
  };
  const Key keys[] = {{"random_key", kRandomKey}, {"standard_key", kStandardKey}};
  for (const Key& k : keys) {
    for (const IdeaPath p : {IdeaPath::scalar, IdeaPath::sse2, IdeaPath::avx2, IdeaPath::neon}) {
      // A path that this machine or build can't run is left out of the results, not reported as an
      // error.
      if (!idea_path_supported(p)) continue;
      const std::string name = std::string("corvexan/") + idea_path_name(p) + "/" + k.name;
      benchmark::RegisterBenchmark(name.c_str(), bm_corvexan, p, k.words)
          ->Unit(benchmark::kMillisecond);
    }
#if CORVEXAN_HAVE_GCRYPT
    benchmark::RegisterBenchmark((std::string("libgcrypt/") + k.name).c_str(), bm_gcrypt, k.words)
        ->Unit(benchmark::kMillisecond);
#endif
#if CORVEXAN_HAVE_BOTAN
    benchmark::RegisterBenchmark((std::string("botan/") + k.name).c_str(), bm_botan, k.words)
        ->Unit(benchmark::kMillisecond);
#endif
  }
}

}  // namespace
}  // namespace corvexan

int main(int argc, char** argv) {
  // Takes the flags it knows out of argv, so the check below sees only what is left. Registration
  // must come before the run, which covers just the benchmarks registered by then.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  corvexan::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
