/*
 * Turns input fed in pieces of any size into output by handing whole 8-byte blocks to an
 * encrypting or decrypting chunk transform. Bytes past the last whole block wait in held_ for the
 * next feed, and the feed marked last flushes them and ends the pass. Encryption puts the length
 * field before its first output; decryption first collects that field from the input, since its
 * transform is built with the length. begin_range, if used, has to come before any input.
 * run_chunk gathers what is seen of the fill, which verdict then judges together with the input's
 * size.
 */
#include "capi/pass.hpp"

#include <algorithm>
#include <cstring>

#include "container/container.hpp"
#include "container/layout.hpp"

namespace corvexan::capi {
namespace {

constexpr std::size_t kField = kLengthFieldBytes;
constexpr std::size_t kBlock = kBlockBytes;

}  // namespace

std::uint64_t dots_for_words(std::uint64_t words) {
  Progress progress;
  progress.advance(words);
  return progress.dots();
}

// Encryption knows its length here and builds its transform at once; decryption leaves decrypt_
// empty until the four field bytes have arrived or begin_range supplies the length.
Pass::Pass(Direction direction, const IDEAkey& schedule, std::int32_t length_field)
    : direction_(direction) {
  Z_.value = schedule;
  if (direction == Direction::encrypt) {
    field_value_ = length_field;
    field_pending_ = true;
    start_transform(field_value_);
  }
}

void Pass::start_transform(std::int32_t length) {
  if (direction_ == Direction::encrypt) {
    encrypt_.emplace(Z_.value);
  } else {
    length_ = length;
    decrypt_.emplace(Z_.value, length);
  }
}

// A refusal returns before any member changes. Decryption at offset 20 passes, as 20 - 4 is a
// multiple of 8, and starts with body_ at 16 and 8 words already counted; dots_before_ then keeps
// those words' dots out of dots().
bool Pass::begin_range(std::uint64_t offset, std::int32_t announced_length) {
  if (fed_ != 0 || finished_) return false;
  std::uint64_t words_before = 0;
  if (direction_ == Direction::encrypt) {
    if (offset % kBlock != 0) return false;
    field_pending_ = offset == 0;
    body_ = offset;
    words_before = offset / 2;
  } else if (offset != 0) {
    if (offset < kField || (offset - kField) % kBlock != 0) return false;
    field_read_ = kField;
    start_transform(announced_length);
    body_ = offset - kField;
    words_before = body_ / 2;
  }
  start_ = offset;
  progress_.advance(words_before);
  dots_before_ = progress_.dots();
  return true;
}

std::span<const std::uint8_t> Pass::take_length_field(std::span<const std::uint8_t> in) {
  const std::size_t n = std::min(kField - field_read_, in.size());
  std::copy_n(in.begin(), n, field_.value.begin() + static_cast<std::ptrdiff_t>(field_read_));
  field_read_ += n;
  if (field_read_ == kField) {
    start_transform(decode_length_field(field_.value));
  }
  return in.subspan(n);
}

std::optional<std::size_t> Pass::feed(std::span<const std::uint8_t> in, bool last,
                                      std::span<std::uint8_t> out) {
  if (finished_) return std::nullopt;
  fed_ += in.size();
  if (direction_ == Direction::decrypt && field_read_ < kField) {
    in = take_length_field(in);
    // A container cut inside its length field has no body: nothing is written.
    if (field_read_ < kField && last) {
      // run_chunk below needs a transform even with no body, so one is built for length 0; the
      // reset then keeps that 0 from passing as an announced length.
      start_transform(0);
      length_.reset();
    }
    if (field_read_ < kField && !last) return 0;
  }
  // The held bytes, then the input, in out after the length field's place;
  // the input first, as out may be the input itself.
  const std::size_t at = field_pending_ ? kField : 0;
  const std::size_t total = held_count_ + in.size();
  if (!in.empty()) std::memmove(out.data() + at + held_count_, in.data(), in.size());
  std::copy_n(held_.value.begin(), held_count_, out.begin() + static_cast<std::ptrdiff_t>(at));
  if (field_pending_) {
    const auto field = encode_length_field(field_value_);
    std::copy(field.begin(), field.end(), out.begin());
    field_pending_ = false;
  }
  const std::span<std::uint8_t> data = out.subspan(at);
  if (last) {
    held_count_ = 0;
    // The chunk gets room for one block beyond the whole ones: 5 remaining bytes get 8, and 8 get
    // 16.
    const std::size_t written = run_chunk(data.first((total / kBlock + 1) * kBlock), total, true);
    finished_ = true;
    return at + written;
  }
  // With 5 bytes held and 14 new, total is 19: 16 go to the transform and 3 are held.
  const std::size_t whole = total / kBlock * kBlock;
  held_count_ = total - whole;
  std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(whole), held_count_, held_.value.begin());
  return at + (whole > 0 ? run_chunk(data.first(whole), whole, false) : 0);
}

std::size_t Pass::run_chunk(std::span<std::uint8_t> data, std::size_t filled, bool last) {
  // The chunk's offset is body_ before it grows, so pieces have to be fed in input order.
  Chunk chunk{.data = data, .filled = filled, .last = last, .offset = body_};
  ChunkTransform& transform =
      encrypt_ ? static_cast<ChunkTransform&>(*encrypt_) : static_cast<ChunkTransform&>(*decrypt_);
  transform.transform(chunk);
  transform.in_order(chunk);
  progress_.advance(chunk.words);
  body_ += filled;
  fill_seen_ += chunk.fill_seen;
  fill_all_zero_ = fill_all_zero_ && chunk.fill_zero;
  secure_wipe(chunk.kept);
  return chunk.to_write;
}

std::optional<bool> Pass::fill_zero() const {
  if (direction_ != Direction::decrypt || !length_ || fill_seen_ == 0) return std::nullopt;
  // The fill lies in one block, so a session saw all of it or none.
  return fill_all_zero_;
}

ContainerVerdict Pass::verdict() const {
  const std::optional<std::int32_t> length =
      length_ ? std::optional<std::int32_t>(static_cast<std::int32_t>(*length_)) : std::nullopt;
  return container_verdict(start_ + fed_, length, fill_zero());
}

}  // namespace corvexan::capi
