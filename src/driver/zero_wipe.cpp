#include "driver/zero_wipe.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "driver/pause_point.hpp"

namespace corvexan {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 16;

constexpr std::array<std::uint8_t, kChunk> zero_characters() {
  std::array<std::uint8_t, kChunk> chunk{};
  chunk.fill('0');
  return chunk;
}

constexpr std::array<std::uint8_t, kChunk> kZeros = zero_characters();

bool write_zeros(const os::File& file, std::int64_t size) {
  std::int64_t offset = 0;
  while (offset < size) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(size - offset, kChunk));
    const std::int64_t n = os::write_at(file, std::span(kZeros).first(want), offset);
    if (n <= 0) return false;
    if (offset == 0) corvexan_pause_point("during-wipe");
    offset += n;
  }
  return true;
}

}  // namespace

bool wipe_with_zero_characters(const os::File& file, std::int64_t size) {
  const bool written = write_zeros(file, size);
  // Synced even after a failed write, so that what was wiped is on disk.
  const bool synced = os::sync(file);
  return written && synced;
}

}  // namespace corvexan
