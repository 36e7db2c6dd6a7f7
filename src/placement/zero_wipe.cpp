/*
 * Overwrites an open file from its start with one repeated byte, then syncs it. The two public
 * functions differ in the byte, '0' or zero, and in whether a pause point is named; both go
 * through write_and_sync, which reports success only if the writing and the sync both succeeded.
 */
#include "placement/zero_wipe.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "placement/pause_point.hpp"

namespace corvexan {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 16;

constexpr std::array<std::uint8_t, kChunk> filled_with(std::uint8_t byte) {
  std::array<std::uint8_t, kChunk> chunk{};
  chunk.fill(byte);
  return chunk;
}

// Built at compile time, so a wipe needs no working memory and cannot fail for lack of it.
constexpr std::array<std::uint8_t, kChunk> kZeroCharacters = filled_with('0');
constexpr std::array<std::uint8_t, kChunk> kZeroBytes = filled_with(0);

// `pause` names the test build's point after the first chunk, if any.
bool write_chunks(const os::File& file, std::span<const std::uint8_t, kChunk> chunk,
                  std::int64_t size, const char* pause) {
  std::int64_t offset = 0;
  while (offset < size) {
    // The last chunk is cut to fit, so the file never grows past `size`: 100000 bytes go as 65536
    // and then 34464.
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(size - offset, kChunk));
    const std::int64_t n = os::write_at(file, chunk.first(want), offset);
    if (n <= 0) return false;
    if (offset == 0 && pause != nullptr) corvexan_pause_point(pause);
    // Moves by what was really written, so the rest of a partial write is taken up by the next
    // round.
    offset += n;
  }
  return true;
}

// Synced even after a failed write, so that what was wiped is on disk.
bool write_and_sync(const os::File& file, std::span<const std::uint8_t, kChunk> chunk,
                    std::int64_t size, const char* pause) {
  const bool written = write_chunks(file, chunk, size, pause);
  const bool synced = os::sync(file);
  return written && synced;
}

}  // namespace

bool wipe_with_zero_characters(const os::File& file, std::int64_t size) {
  return write_and_sync(file, kZeroCharacters, size, "during-wipe");
}

bool wipe_with_zero_bytes(const os::File& file, std::int64_t size) {
  return write_and_sync(file, kZeroBytes, size, nullptr);
}

}  // namespace corvexan
