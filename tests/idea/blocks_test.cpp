// Every cipher path of cipher_idea_blocks against cipher_idea one block at a
// time: keys with zero, one and all-ones subkeys, every tail length, both word
// orders, unaligned and in-place buffers, and multiplications by zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "idea/block_by_block.hpp"
#include "idea/blocks.hpp"
#include "idea/gcrypt_oracle.hpp"
#include "idea/idea.hpp"
#include "support/random_bytes.hpp"
#include "support/sha256.hpp"

namespace corvexan {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::random_bytes;

struct Orders {
  WordOrder in, out;
};

constexpr Orders kOrderPairs[] = {
    {WordOrder::big_endian, WordOrder::big_endian},
    {WordOrder::big_endian, WordOrder::little_endian},
    {WordOrder::little_endian, WordOrder::big_endian},
    {WordOrder::little_endian, WordOrder::little_endian},
};

std::ostream& operator<<(std::ostream& os, Orders o) {
  const auto name = [](WordOrder w) { return w == WordOrder::big_endian ? "be" : "le"; };
  return os << name(o.in) << "->" << name(o.out);
}

// What cipher_idea gives one block at a time.
Bytes reference(std::span<const std::uint8_t> in, const IDEAkey& Z, Orders o) {
  return test::block_by_block(in, Z, o.in, o.out);
}

IDEAkey schedule(const KeyWords& key, bool decrypt) {
  IDEAkey Z{};
  en_key_idea(key, Z);
  if (!decrypt) return Z;
  IDEAkey DK{};
  de_key_idea(Z, DK);
  return DK;
}

// The key 0001 0002 ... 0008 of the published test vectors; subkey 40 is zero.
constexpr KeyWords kStandardKey{1, 2, 3, 4, 5, 6, 7, 8};

// Keys whose subkeys hit the special cases of the multiplication, then random
// ones, half of them with zero words so that zero subkeys land all over the
// schedule.
std::vector<KeyWords> test_keys() {
  std::vector<KeyWords> keys = {
      kStandardKey, KeyWords{},  // every subkey zero
      KeyWords{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
      KeyWords{1, 1, 1, 1, 1, 1, 1, 1},  // subkeys 0, 3, 4, 5, 6 are 1
  };
  std::mt19937 gen(2024);
  for (int i = 0; i < 48; ++i) {
    KeyWords k{};
    for (auto& w : k) w = static_cast<uint16>(gen());
    if (i % 2 == 1) {
      for (auto& w : k) w = gen() % 2 ? w : uint16{0};
    }
    keys.push_back(k);
  }
  return keys;
}

// Encryption and decryption schedules of every test key.
std::vector<IDEAkey> test_schedules() {
  std::vector<IDEAkey> schedules;
  for (const KeyWords& k : test_keys()) {
    schedules.push_back(schedule(k, false));
    schedules.push_back(schedule(k, true));
  }
  return schedules;
}

class CipherPath : public testing::TestWithParam<IdeaPath> {
 protected:
  void SetUp() override {
    if (!idea_path_supported(GetParam())) {
      GTEST_SKIP() << idea_path_name(GetParam()) << " is not supported on this machine";
    }
  }

  // cipher_idea_blocks on the path under test.
  static void blocks(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                     const IDEAkey& Z, WordOrder in_order, WordOrder out_order) {
    cipher_idea_blocks(in, out, Z, in_order, out_order, GetParam());
  }

  // Out of place into a fresh buffer, checked against the reference.
  static void expect_matches(std::span<const std::uint8_t> in, const IDEAkey& Z, Orders o) {
    Bytes out(in.size(), 0xA5);
    blocks(in, out, Z, o.in, o.out);
    EXPECT_EQ(out, reference(in, Z, o)) << in.size() / 8 << " blocks, " << o;
  }
};

// Enough lengths that every path's main loop runs 0 to 3 times followed by
// every possible tail for each narrower path.
TEST_P(CipherPath, EveryLengthUpToSeveralStepsWithSpecialKeys) {
  std::mt19937 gen(1);
  const std::size_t max_blocks = 3 * idea_blocks_per_step(IdeaPath::avx2) + 16;
  const Bytes data = random_bytes<Bytes>(8 * max_blocks, gen);
  const std::vector<KeyWords> keys = test_keys();
  for (const KeyWords& key : std::span(keys).first(4)) {
    for (const bool decrypt : {false, true}) {
      const IDEAkey Z = schedule(key, decrypt);
      for (std::size_t n = 0; n <= max_blocks; ++n) {
        for (const Orders o : kOrderPairs) expect_matches(std::span(data).first(8 * n), Z, o);
      }
    }
  }
}

TEST_P(CipherPath, ManyKeysUpToThousandsOfBlocks) {
  std::mt19937 gen(2);
  std::size_t i = 0;
  for (const IDEAkey& Z : test_schedules()) {
    const std::size_t n = i < 3 ? std::size_t{3000} + i : gen() % 3000;
    expect_matches(random_bytes<Bytes>(8 * n, gen), Z, kOrderPairs[i++ % 4]);
  }
}

TEST_P(CipherPath, UnalignedBuffers) {
  std::mt19937 gen(3);
  const IDEAkey Z = schedule(kStandardKey, false);
  const std::size_t n = 2 * idea_blocks_per_step(IdeaPath::avx2) + 29;
  Bytes in_store(8 * n + 8), out_store(8 * n + 8);
  const Bytes data = random_bytes<Bytes>(8 * n, gen);
  for (std::size_t in_off = 0; in_off < 8; ++in_off) {
    for (std::size_t out_off = 0; out_off < 8; ++out_off) {
      const Orders o = kOrderPairs[(in_off + out_off) % 4];
      const std::span in = std::span(in_store).subspan(in_off, 8 * n);
      const std::span out = std::span(out_store).subspan(out_off, 8 * n);
      std::copy(data.begin(), data.end(), in.begin());
      blocks(in, out, Z, o.in, o.out);
      EXPECT_TRUE(std::equal(out.begin(), out.end(), reference(data, Z, o).begin()))
          << "offsets " << in_off << "," << out_off << ", " << o;
    }
  }
}

TEST_P(CipherPath, InPlaceAlignedAndUnaligned) {
  std::mt19937 gen(4);
  const std::size_t lengths[] = {1, 3, 4, 5, 8, 15, 16, 17, 47, 48, 49, 100, 1007};
  const std::vector<IDEAkey> schedules = test_schedules();
  std::size_t i = 0;
  for (const std::size_t n : lengths) {
    for (std::size_t off = 0; off < 8; ++off, ++i) {
      const IDEAkey& Z = schedules[i % schedules.size()];
      const Orders o = kOrderPairs[i % 4];
      const Bytes data = random_bytes<Bytes>(8 * n, gen);
      Bytes store(8 * n + 8);
      const std::span buf = std::span(store).subspan(off, 8 * n);
      std::copy(data.begin(), data.end(), buf.begin());
      blocks(buf, buf, Z, o.in, o.out);
      EXPECT_TRUE(std::equal(buf.begin(), buf.end(), reference(data, Z, o).begin()))
          << n << " blocks at offset " << off << ", " << o;
    }
  }
}

// Catches a main loop or tail that writes past either end of the output, or
// writes into the input of an out-of-place call.
TEST_P(CipherPath, TouchesOnlyItsBlocks) {
  std::mt19937 gen(5);
  const IDEAkey Z = schedule(kStandardKey, false);
  const std::size_t guard = 8 * idea_blocks_per_step(IdeaPath::avx2);
  const std::size_t max_blocks = 3 * idea_blocks_per_step(IdeaPath::avx2) + 16;
  for (std::size_t n = 0; n <= max_blocks; ++n) {
    Bytes in_store = random_bytes<Bytes>(8 * n + 2 * guard, gen);
    Bytes out_store(8 * n + 2 * guard, 0x5A);
    const std::span in = std::span(in_store).subspan(guard, 8 * n);
    const std::span out = std::span(out_store).subspan(guard, 8 * n);
    const Bytes in_before = in_store;
    blocks(in, out, Z, WordOrder::big_endian, WordOrder::little_endian);
    const auto untouched = [](auto first, auto last) {
      return std::all_of(first, last, [](std::uint8_t b) { return b == 0x5A; });
    };
    EXPECT_TRUE(untouched(out_store.begin(), out_store.begin() + static_cast<long>(guard)))
        << n << " blocks: bytes before the output changed";
    EXPECT_TRUE(untouched(out_store.end() - static_cast<long>(guard), out_store.end()))
        << n << " blocks: bytes after the output changed";
    EXPECT_EQ(in_store, in_before) << n << " blocks: the input changed";
  }
}

// A block whose first round feeds zero to the z5 and z6 multiplications, and
// to z1 or z4 when asked: x1 * z1 equals x3 + z3, so x1 ^ x3 is 0, and x2 ^ x4
// is chosen to cancel t2.
Block zero_multiplicand_block(std::mt19937& gen, const IDEAkey& Z, bool zero_x1, bool zero_x4) {
  const auto p1 = zero_x1 ? uint16{0} : static_cast<uint16>(gen());
  const uint16 x1 = mul(p1, Z[0]);
  const auto p3 = static_cast<uint16>(x1 - Z[2]);
  const auto minus_t2 = static_cast<uint16>(0u - mul(0, Z[4]));
  if (zero_x4) {
    const auto x2 = static_cast<uint16>(mul(0, Z[3]) ^ minus_t2);
    return {p1, static_cast<uint16>(x2 - Z[1]), p3, 0};
  }
  const auto p2 = static_cast<uint16>(gen());
  const auto x4 = static_cast<uint16>(static_cast<uint16>(p2 + Z[1]) ^ minus_t2);
  return {p1, p2, p3, mul(x4, inv(Z[3]))};
}

TEST_P(CipherPath, ZeroMultiplicandsInEveryLane) {
  std::mt19937 gen(6);
  const std::size_t n = 2 * idea_blocks_per_step(IdeaPath::avx2) + 11;
  std::size_t i = 0;
  for (const IDEAkey& Z : test_schedules()) {
    const Orders o = kOrderPairs[i++ % 4];
    Bytes in = random_bytes<Bytes>(8 * n, gen);
    for (std::size_t j = 0; j < n; ++j) {
      const auto kind = static_cast<unsigned>(gen() % 6);
      if (kind < 4) {
        test::put_block(zero_multiplicand_block(gen, Z, kind & 1, kind & 2), in, j, o.in);
      } else if (kind == 4) {
        test::put_block(Block{0, 0, 0, 0}, in, j, o.in);
      }
    }
    expect_matches(in, Z, o);
  }
}

// SHA-256 of libgcrypt's IDEA-ECB encryption of the plain text below under
// each of the first 8 test keys, so that targets without libgcrypt (cross
// builds, WebAssembly) are checked against it too; where it is installed, it
// is asked again.
const char* const kGcryptDigests[] = {
    "84445d98dd9ade8d13baec263fb315c87d7fe7ffdb96791f826a34d39e3cbc15",
    "ab73543cc0355e2ae951ae52a1e55bdc07c03804aca046f07609c96ec19895a5",
    "f2eb6708af598810967327195275161ba343227786146ae263fb956db441de89",
    "9574f73c93ce7ab07418f84dff006401ca2daaa848583d8ac9778d8a308fecc5",
    "2e463c5f8f76c234ec9a9af820025e095f7aa578bf36c8c7ce71c64bd1daa28a",
    "b9f97705e918d318a68b96122866f09b47ca9b12810dd1e8637fe78deba8b12d",
    "7818494169d4f6e93c77b2ec9a0210f28be9a6415eee067c6d53ee93ee66bcbf",
    "91e49a8d072c43809baca071981ebcc6b3e5bbb67188346b2280cca1d90c582b",
};

TEST_P(CipherPath, AgreesWithLibgcrypt) {
  std::mt19937 gen(7);
  const std::vector<KeyWords> keys = test_keys();
  for (std::size_t i = 0; i < 8; ++i) {
    const Bytes plain = random_bytes<Bytes>(8 * 1001, gen);
    Bytes out(plain.size());
    blocks(plain, out, schedule(keys[i], false), WordOrder::big_endian, WordOrder::big_endian);
    EXPECT_EQ(
        test::sha256_hex(std::string_view(reinterpret_cast<const char*>(out.data()), out.size())),
        kGcryptDigests[i])
        << "key word 0 = " << keys[i][0];
#if CORVEXAN_HAVE_GCRYPT
    oracle::GcryptIdea gcrypt(keys[i]);
    EXPECT_EQ(out, gcrypt.encrypt(plain)) << "key word 0 = " << keys[i][0];
#endif
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, CipherPath,
                         testing::Values(IdeaPath::scalar, IdeaPath::sse2, IdeaPath::avx2,
                                         IdeaPath::neon, IdeaPath::simd128),
                         [](const testing::TestParamInfo<IdeaPath>& p) {
                           return std::string(idea_path_name(p.param));
                         });

TEST(IdeaDispatch, DefaultIsTheWidestSupportedPath) {
  const IdeaPath widest = idea_path_supported(IdeaPath::simd128) ? IdeaPath::simd128
                          : idea_path_supported(IdeaPath::neon)  ? IdeaPath::neon
                          : idea_path_supported(IdeaPath::avx2)  ? IdeaPath::avx2
                          : idea_path_supported(IdeaPath::sse2)  ? IdeaPath::sse2
                                                                 : IdeaPath::scalar;
  EXPECT_EQ(default_idea_path(), widest);
  EXPECT_EQ(idea_path(), widest);
  EXPECT_TRUE(idea_path_supported(IdeaPath::scalar));
}

// Which paths each architecture has: the compiler runtime's own CPUID and XCR0
// check as an independent opinion on x86; AVX2 only on x86-64; NEON always on
// aarch64 and SIMD128 always in a module built with it, each nowhere else.
TEST(IdeaDispatch, SupportMatchesTheArchitecture) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  EXPECT_EQ(idea_path_supported(IdeaPath::avx2), __builtin_cpu_supports("avx2") != 0);
  EXPECT_TRUE(idea_path_supported(IdeaPath::sse2));
#elif defined(__i386__)
  __builtin_cpu_init();
  EXPECT_FALSE(idea_path_supported(IdeaPath::avx2));
  EXPECT_EQ(idea_path_supported(IdeaPath::sse2), __builtin_cpu_supports("sse2") != 0);
#else
  EXPECT_FALSE(idea_path_supported(IdeaPath::avx2));
  EXPECT_FALSE(idea_path_supported(IdeaPath::sse2));
#endif
#if defined(__aarch64__)
  EXPECT_TRUE(idea_path_supported(IdeaPath::neon));
#else
  EXPECT_FALSE(idea_path_supported(IdeaPath::neon));
#endif
#if defined(__wasm_simd128__)
  EXPECT_TRUE(idea_path_supported(IdeaPath::simd128));
#else
  EXPECT_FALSE(idea_path_supported(IdeaPath::simd128));
#endif
}

// Without a path the default one runs, and a path the CPU lacks, named
// explicitly, falls back to it rather than running instructions the CPU lacks.
TEST(IdeaDispatch, WithoutAPathOrWithAnUnsupportedOneTheDefaultRuns) {
  EXPECT_EQ(idea_path(), default_idea_path());
  std::mt19937 gen(8);
  const IDEAkey Z = schedule(kStandardKey, false);
  const Bytes in = random_bytes<Bytes>(8 * (2 * idea_blocks_per_step(IdeaPath::avx2) + 5), gen);
  const Orders o{WordOrder::big_endian, WordOrder::little_endian};
  const Bytes expected = reference(in, Z, o);
  Bytes out(in.size());
  cipher_idea_blocks(in, out, Z, o.in, o.out);
  EXPECT_EQ(out, expected) << "no path named";
  for (const IdeaPath p :
       {IdeaPath::scalar, IdeaPath::sse2, IdeaPath::avx2, IdeaPath::neon, IdeaPath::simd128}) {
    std::fill(out.begin(), out.end(), 0);
    cipher_idea_blocks(in, out, Z, o.in, o.out, p);
    EXPECT_EQ(out, expected) << idea_path_name(p);
  }
  std::fill(out.begin(), out.end(), 0);
  cipher_idea_blocks(in, out, Z, o.in, o.out, static_cast<IdeaPath>(31));
  EXPECT_EQ(out, expected) << "a value that names no path";
}

}  // namespace
}  // namespace corvexan
