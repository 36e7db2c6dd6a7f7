// The module's interface beyond the bytes: what it refuses, the texts and
// names it gives from the command line's rules, its summary of a container,
// worker ranges, its handles, and its memory.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/wipe.hpp"
#include "expected_output.hpp"
#include "idea/idea.hpp"
#include "support/container_digests.hpp"
#include "support/sha256.hpp"
#include "web/support.hpp"

namespace corvexan::web::test {
namespace {

const std::string kPhrase = "quilt";

// --- Refusals and misuse ---------------------------------------------------

TEST(WebBegin, RefusesWhatTheCommandLineRefuses) {
  struct Case {
    const char* what;
    int to_or_from;
    std::string phrase;
    double size;
    bool refused;
  };
  // The size limit applies to encryption, whose length must fit a signed 32-bit field; a container
  // of 4 GiB may still be decrypted. Sizes travel as doubles, which hold such integers exactly.
  // The phrases with a NUL are built with an explicit length, since the literal alone would end at
  // the NUL, and are refused even where the NUL lies past the bytes that count.
  const Case cases[] = {
      {"largest length", 1, kPhrase, 2147483647.0, false},
      {"one past the largest length", 1, kPhrase, 2147483648.0, true},
      {"4 GiB", 1, kPhrase, 4294967296.0, true},
      {"decrypting 4 GiB", 0, kPhrase, 4294967296.0, false},
      {"negative size", 1, kPhrase, -1.0, true},
      {"empty phrase", 1, "", 0.0, true},
      {"phrase with a NUL", 1, std::string("ab\0c", 4), 0.0, true},
      {"phrase with a NUL past the eighth byte", 0, std::string("abcdefghi\0", 10), 0.0, true},
      {"long phrase", 0, "longer than eight", 0.0, false},
  };
  for (const Case& c : cases) {
    const std::uint32_t h =
        cvx_begin(c.to_or_from, reinterpret_cast<const std::uint8_t*>(c.phrase.data()),
                  static_cast<std::uint32_t>(c.phrase.size()), c.size);
    EXPECT_EQ(h == 0, c.refused) << c.what;
    // Also runs with handle 0, for the cases that were refused.
    cvx_end(h);
  }
}

TEST(WebFeed, TooSmallAnOutputUnknownAndFinishedHandles) {
  const std::uint32_t h = begin(1, kPhrase, 100);
  std::vector<std::uint8_t> in(100, 1), out(cvx_output_bound(100));
  // One byte too little room is refused without using up the input or the pass, so the same call
  // succeeds next with the full bound. It writes the 4-byte field and 100 bytes padded to 104. As
  // it was marked as the last chunk, further feeding gives -2.
  EXPECT_EQ(cvx_feed(h, in.data(), 100, 1, out.data(), cvx_output_bound(100) - 1), -1);
  EXPECT_EQ(cvx_feed(h, in.data(), 100, 1, out.data(), cvx_output_bound(100)), 4 + 104);
  EXPECT_EQ(cvx_feed(h, in.data(), 1, 1, out.data(), cvx_output_bound(1)), -2) << "after last";
  cvx_end(h);
  EXPECT_EQ(cvx_feed(h, in.data(), 1, 1, out.data(), cvx_output_bound(1)), -2) << "ended";
  EXPECT_EQ(cvx_feed(0, in.data(), 1, 1, out.data(), cvx_output_bound(1)), -2) << "handle 0";
  cvx_end(h);  // twice: ignored
}

// A page that keeps an old handle must get -1, not the state of the pass begun after it, even
// though the first one's place is free again.
TEST(WebHandles, AnEndedHandleNeverNamesALaterPass) {
  const std::uint32_t first = begin(1, kPhrase, 8);
  cvx_end(first);
  const std::uint32_t second = begin(1, kPhrase, 8);
  EXPECT_NE(second, first);
  EXPECT_EQ(cvx_announced_length(first), -1);
  EXPECT_EQ(cvx_whole(first), -1);
  cvx_end(second);
}

// Counts on no other handle being open in the process, so a test that leaves one open would make
// this one fail. The 65th begin gives 0, and ending one pass makes room for exactly one more.
TEST(WebHandles, SixtyFourAtOnceThenRefusedUntilOneEnds) {
  std::vector<std::uint32_t> handles;
  for (int i = 0; i < 64; ++i) handles.push_back(begin(0, kPhrase, 12));
  for (const std::uint32_t h : handles) EXPECT_NE(h, 0u);
  EXPECT_EQ(begin(0, kPhrase, 12), 0u);
  cvx_end(handles.back());
  handles.back() = begin(0, kPhrase, 12);
  EXPECT_NE(handles.back(), 0u);
  for (const std::uint32_t h : handles) cvx_end(h);
}

// --- The command line's rules and texts ---------------------------------------

TEST(WebRules, LongPhraseNoticeAppliesPastEightBytes) {
  // Bytes count, not characters: the phrase with C3 BC and a final "ss" has 7 characters in 8
  // bytes and gets no notice.
  const std::pair<std::string, int> cases[] = {
      {"k", 0},
      {"12345678", 0},
      {"123456789", 1},
      {"schl\xC3\xBCss", 0},
      {"schl\xC3\xBCssel", 1},
      {"longer than eight", 1},
  };
  for (const auto& [phrase, notice] : cases) {
    EXPECT_EQ(cvx_long_phrase(reinterpret_cast<const std::uint8_t*>(phrase.data()),
                              static_cast<std::uint32_t>(phrase.size())),
              notice)
        << phrase;
  }
}

TEST(WebRules, ResultNames) {
  struct Case {
    const char* input;
    const char* enc;
    const char* dec;
  };
  // Leading dots are skipped and the name ends at the next dot, so "..x.y" gives x and
  // "archive.tar.gz" loses both endings. A name of dots only leaves nothing, reported as length 0.
  const Case cases[] = {
      {"report.txt", "report.enc", "report.dec"},
      {"archive.tar.gz", "archive.enc", "archive.dec"},
      {"notes", "notes.enc", "notes.dec"},
      {".profile", "profile.enc", "profile.dec"},
      {"..x.y", "x.enc", "x.dec"},
      {"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.enc", "\xC3\xA9t\xC3\xA9.dec"},
      {"...", "", ""},
      {".", "", ""},
  };
  for (const Case& c : cases) {
    for (const int to_or_from : {1, 0}) {
      const std::string expected = to_or_from == 1 ? c.enc : c.dec;
      char out[64];
      EXPECT_EQ(cvx_result_name(c.input, to_or_from, out, sizeof out),
                static_cast<std::int32_t>(expected.size()))
          << c.input;
      // For an empty result only the returned length is checked, not what the buffer holds.
      if (!expected.empty()) {
        EXPECT_EQ(std::string(out), expected) << c.input;
      }
    }
  }
  // "report.enc" has 10 characters and needs 11 bytes with its NUL. The returned length leaves the
  // NUL out.
  char small[11];
  EXPECT_EQ(cvx_result_name("report.txt", 1, small, 10), -1) << "no room for the NUL";
  EXPECT_EQ(cvx_result_name("report.txt", 1, small, 11), 10);
}

TEST(WebRules, TextsAreTheCommandLines) {
  EXPECT_EQ(std::string(cvx_text(1)), corvexan::expected::kLongKeyNotice);
  char line[128];
  // Texts 0 and 3 are printf formats with a place for the file name, so they are filled in before
  // comparing.
  std::snprintf(line, sizeof line, cvx_text(0), "big.iso");
  EXPECT_EQ(std::string(line),
            "\nFile big.iso too large: at most 2147483647 bytes can be encoded\n");
  EXPECT_EQ(std::string(cvx_text(2)), "2147483647");
  std::snprintf(line, sizeof line, cvx_text(3), "...");
  EXPECT_EQ(std::string(line),
            "No name for the result can be made from ...: its last part is dots only.\n");
  // An index past the last text gives a null pointer.
  EXPECT_EQ(cvx_text(4), nullptr);
}

// The rules the page takes from the module instead of repeating them.
TEST(WebRules, LayoutAndKeyRulesThePageAsksFor) {
  EXPECT_EQ(cvx_max_plain_length(), 2147483647.0);
  EXPECT_EQ(cvx_length_field_bytes(), 4u);
  // Little-endian and signed: E8 03 is 0x03E8, 1000, and four FF bytes are -1. The lowest value is
  // written as a difference because 2147483648 does not fit an int and so cannot simply be
  // negated.
  const std::pair<std::array<std::uint8_t, 4>, std::int32_t> fields[] = {
      {{0, 0, 0, 0}, 0},
      {{0xE8, 0x03, 0, 0}, 1000},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 2147483647},
      {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {{0, 0, 0, 0x80}, -2147483647 - 1},
  };
  for (const auto& [field, length] : fields) EXPECT_EQ(cvx_decode_length(field.data()), length);
  const std::pair<std::uint32_t, std::uint32_t> counted[] = {
      {0, 0}, {1, 1}, {8, 8}, {9, 8}, {500, 8}};
  // Phrase bytes past the eighth do not count, so 9 and 500 both give 8.
  for (const auto& [n, count] : counted) EXPECT_EQ(cvx_counted_phrase_bytes(n), count) << n;
}

TEST(WebRules, DotsAsTheCommandLinePrintsThem) {
  struct Case {
    int to_or_from;
    double size;
    double dots;
  };
  // Encryption: ceil(cipher bytes / 512); decryption: ceil(W / 256).
  const Case cases[] = {
      {1, 0, 1},
      {1, 504, 1},
      {1, 1016, 2},
      {1, 1024, 3},
      {1, 2147483647.0, 4194304},
      {0, 3, 0},
      {0, 5, 0},
      {0, 6, 1},
      {0, 516, 1},
      {0, 517, 1},
      {0, 518, 2},
      {0, 1036, 3},
      {0, 4294967296.0, 8388608},
  };
  // With the last argument 1 the figure is the whole pass's. Encrypting 1016 bytes makes 1024
  // cipher bytes and 2 dots, while 1024 bytes gain a block, make 1032 and need a third. Decrypting
  // 517 bytes leaves 256 words and a lone byte, so 1 dot; one byte more completes word 257 and
  // gives 2.
  for (const Case& c : cases) {
    EXPECT_EQ(cvx_dots_after(c.to_or_from, 0, c.size, 1), c.dots) << c.to_or_from << " " << c.size;
  }
  // While the pass runs: the blocks done so far, never past the total.
  EXPECT_EQ(cvx_dots_after(1, 0, 4096, 0), 0);
  // A dot precedes its 256 words, so the first block done, 4 words, already shows one; 1032 bytes
  // are 516 words and show three.
  EXPECT_EQ(cvx_dots_after(1, 8, 4096, 0), 1);
  EXPECT_EQ(cvx_dots_after(1, 1024, 4096, 0), 2);
  EXPECT_EQ(cvx_dots_after(1, 1032, 4096, 0), 3);
  // Progress past the size is held at 4096 bytes, 2048 words and 8 dots. The padding block, which
  // would add a ninth, is not counted while the pass runs.
  EXPECT_EQ(cvx_dots_after(1, 9999, 4096, 0), 8);
  // The length field is left out of the count: 1028 bytes of container are 512 words.
  EXPECT_EQ(cvx_dots_after(0, 4 + 1024, 4100, 0), 2);
}

// --- The summary of a decryption -----------------------------------------------

TEST(WebSummary, AnnouncedLengthOnceFourBytesCame) {
  const std::string container = pass(1, kPhrase, std::string(1000, 'x'), 4096);
  const std::uint32_t h = begin(0, kPhrase, container.size());
  std::vector<std::uint8_t> out(cvx_output_bound(4));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(container.data());
  EXPECT_EQ(cvx_announced_length(h), -1);
  // Three bytes of the field write nothing and announce nothing; the fourth completes the length,
  // again without output, because the field is not plain text.
  EXPECT_EQ(cvx_feed(h, bytes, 3, 0, out.data(), cvx_output_bound(3)), 0);
  EXPECT_EQ(cvx_announced_length(h), -1);
  EXPECT_EQ(cvx_whole(h), -1) << "before the last chunk";
  EXPECT_EQ(cvx_feed(h, bytes + 3, 1, 0, out.data(), cvx_output_bound(1)), 0);
  EXPECT_EQ(cvx_announced_length(h), 1000);
  cvx_end(h);
}

TEST(WebSummary, FillDecryptsToZeroOnlyUnderTheRightPhrase) {
  // The fill is 8 bytes for lengths 0, 8 and 1000, 7 for 1, 5 for 4099 and a single byte for 7.
  for (const std::size_t n : {0u, 1u, 7u, 8u, 1000u, 4099u}) {
    const std::string container = pass(1, kPhrase, std::string(n, 'p'), 1000);
    for (const std::string& phrase : {kPhrase, std::string("quilts"), std::string("Quilt")}) {
      const std::uint32_t h = begin(0, phrase, container.size());
      feed_all(h, container, 512);
      // Holds under the wrong phrases too: whether a container is whole depends on its size and
      // its unencrypted length field, not on the key.
      EXPECT_EQ(cvx_whole(h), 1) << n;
      EXPECT_EQ(cvx_fill_zero(h), phrase == kPhrase ? 1 : 0) << n << " bytes, " << phrase;
      cvx_end(h);
    }
  }
}

// --- Worker ranges ------------------------------------------------------------

// A pass split at `cuts` (input offsets) over several handles, their outputs
// put one after another.
std::string in_ranges(int to_or_from, const std::string& input,
                      const std::vector<std::size_t>& cuts, double announced) {
  std::string out;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    // A range ends where the next begins, and the last one at the end of the input.
    const std::size_t end = i + 1 < cuts.size() ? cuts[i + 1] : input.size();
    const std::uint32_t h = begin(to_or_from, kPhrase, input.size());
    // A decrypting range that starts past the field cannot read the length itself, so it is passed
    // in; the encrypting caller passes 0.
    EXPECT_EQ(cvx_begin_range(h, static_cast<double>(cuts[i]), announced), 0) << cuts[i];
    // The input is cut only at its end, so cuts[i] still counts from its beginning. Only the range
    // reaching the input's end is marked as last, so a range in the middle is not finished as if
    // the file stopped there.
    out += feed_all(h, input.substr(0, end), 4093, cuts[i], end == input.size());
    cvx_end(h);
  }
  return out;
}

TEST(WebRanges, WorkersTogetherWriteTheOnePassBytes) {
  const std::string plain = corvexan::test::plain_bytes((1 << 20) + 3);
  const std::string container = pass(1, kPhrase, plain, 1 << 16);
  // Encryption is cut at multiples of 8 plain bytes, decryption below at 4 plus a multiple of 8,
  // as 100004 is, because the length field comes before the blocks.
  EXPECT_TRUE(in_ranges(1, plain, {0, 8, 4096, 500000, 1 << 20}, 0) == container);
  // Five bytes less leave 1048579 data bytes, an odd number, so the last range must also drop a
  // lone byte just as the single pass does.
  const std::string cut = container.substr(0, container.size() - 5);
  for (const std::string& c : {container, cut}) {
    const std::string whole_pass = pass(0, kPhrase, c, 1 << 16);
    EXPECT_TRUE(in_ranges(0, c, {0, 12, 100004, (1 << 20) - 4},
                          static_cast<double>(plain.size())) == whole_pass)
        << c.size() << " bytes";
  }
}

TEST(WebRanges, OffsetsThatAreNoBlockBoundaryAreRefused) {
  struct Case {
    int to_or_from;
    double offset;
    int result;
  };
  // Encryption accepts multiples of 8; decryption accepts 0, or 4 plus a multiple of 8, so 8 is
  // right for one and wrong for the other. Negative and fractional offsets are refused as well.
  const Case cases[] = {{1, 0, 0},  {1, 8, 0},  {1, 4, -1}, {1, 12, -1}, {0, 0, 0},   {0, 4, 0},
                        {0, 12, 0}, {0, 8, -1}, {0, 2, -1}, {1, -8, -1}, {1, 8.5, -1}};
  for (const Case& c : cases) {
    const std::uint32_t h = begin(c.to_or_from, kPhrase, 1 << 20);
    EXPECT_EQ(cvx_begin_range(h, c.offset, 100), c.result) << c.to_or_from << " " << c.offset;
    cvx_end(h);
  }
  const std::uint32_t h = begin(1, kPhrase, 100);
  std::vector<std::uint8_t> in(8), out(cvx_output_bound(8));
  cvx_feed(h, in.data(), 8, 0, out.data(), cvx_output_bound(8));
  // Offset 8 is a valid boundary, as the table shows; it is refused here because a range must be
  // set before the first feed.
  EXPECT_EQ(cvx_begin_range(h, 8, 0), -1) << "after bytes were fed";
  cvx_end(h);
}

#if defined(__EMSCRIPTEN__)
// --- Memory ------------------------------------------------------------------

std::size_t memory_bytes() {
  // The builtin counts pages of 64 KiB.
  return __builtin_wasm_memory_size(0) * 65536;
}

// A container of more than 2 GiB, fed in 1 MiB chunks, grows no memory.
TEST(WebMemory, AMoreThanTwoGibibyteInputGrowsNoMemory) {
  std::vector<std::uint8_t> in(1 << 20, 0x5A), out(cvx_output_bound(1 << 20));
  // A plain length of 2147483647 pads to 2 GiB and needs 4 bytes more for the field, so this input
  // is 8 bytes longer than its container. The output must stop at the announced length all the
  // same.
  const std::uint64_t size = (std::uint64_t{2} << 30) + 12;
  const std::uint32_t h = begin(0, kPhrase, size);
  in[0] = 0xFF, in[1] = 0xFF, in[2] = 0xFF, in[3] = 0x7F;  // 2147483647
  // Measured after the buffers and the handle exist, so that growth during the feeding alone is
  // compared.
  const std::size_t before = memory_bytes();
  std::uint64_t written = 0;
  for (std::uint64_t done = 0; done < size; done += in.size()) {
    // 2048 full chunks are followed by one of 12 bytes, the one marked as last.
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(in.size(), size - done));
    const std::int32_t got = cvx_feed(h, in.data(), n, done + n == size, out.data(),
                                      static_cast<std::uint32_t>(out.size()));
    ASSERT_GE(got, 0);
    written += static_cast<std::uint64_t>(got);
    // The length field belongs to the first chunk only; the buffer is reused, so its start becomes
    // ordinary data again.
    in[0] = in[1] = in[2] = in[3] = 0x5A;
  }
  EXPECT_EQ(written, 2147483647u);
  EXPECT_EQ(memory_bytes(), before);
  EXPECT_LE(memory_bytes(), std::size_t{64} << 20);
  cvx_end(h);
}

// Whether the module's memory holds the encryption schedule of `phrase`,
// searched for without keeping a copy of it: each byte is compared with the
// expected one made afresh from a masked schedule.
bool memory_holds_schedule(const std::vector<std::uint8_t>& masked) {
  // Linear memory starts at address 0, so an index into this pointer is an address in the module.
  const auto* memory = reinterpret_cast<const volatile std::uint8_t*>(0);
  // Leaves room for a full comparison, so the search does not read past the end of memory.
  const std::size_t end = memory_bytes() - masked.size();
  // Subkeys are 16-bit values at even addresses, so odd starting points need no look.
  for (std::size_t at = 4096; at < end; at += 2) {
    std::size_t i = 0;
    while (i < masked.size() && memory[at + i] == (masked[i] ^ 0xA5)) ++i;
    if (i == masked.size()) return true;
  }
  return false;
}

TEST(WebMemory, KeyMaterialIsWipedWhenAHandleEnds) {
  // The schedule of "quilt" (working key 7571 6975 6C69 746C 0000 7571 6975
  // 1D69), as the host stores the 16-bit subkeys, each byte masked with 0xA5.
  IDEAkey Z{};
  en_key_idea(KeyWords{0x7571, 0x6975, 0x6C69, 0x746C, 0x0000, 0x7571, 0x6975, 0x1D69}, Z);
  // Subkeys 16 to 51: a freed block's first bytes take the allocator's links.
  std::vector<std::uint8_t> masked;
  for (std::size_t i = 16; i < Z.size(); ++i) {
    // The low byte goes first, matching the order of the subkeys in memory.
    masked.push_back(static_cast<std::uint8_t>((Z[i] & 0xFF) ^ 0xA5));
    masked.push_back(static_cast<std::uint8_t>((Z[i] >> 8) ^ 0xA5));
  }
  // This schedule must be gone before the search: a copy left here would be found in place of the
  // handle's, and the last check would fail.
  secure_wipe(Z);
  const std::uint32_t h = begin(1, kPhrase, 100);
  // The search must first succeed while the handle lives; otherwise finding nothing at the end
  // would prove nothing.
  EXPECT_TRUE(memory_holds_schedule(masked)) << "the search finds a live schedule";
  std::vector<std::uint8_t> in(100, 7), out(cvx_output_bound(100));
  cvx_feed(h, in.data(), 50, 0, out.data(), cvx_output_bound(50));
  // No last chunk was fed, so the wiping has to come from ending the handle and not from finishing
  // the pass.
  cvx_end(h);  // abandoned halfway
  EXPECT_FALSE(memory_holds_schedule(masked));
}
#endif

}  // namespace
}  // namespace corvexan::web::test
