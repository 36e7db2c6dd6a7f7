// One pass in memory: the container's chunk transforms driven by chunks of
// any size, as the command line's file pass drives them chunk by chunk.
// Output goes straight into the caller's buffer, so a pass keeps no more than
// a block of its input whatever the input's size. The streams of the C
// interface and the web page's handles are both this.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/direction.hpp"
#include "base/wipe.hpp"
#include "container/layout.hpp"
#include "container/transforms.hpp"
#include "idea/idea.hpp"

namespace corvexan::capi {

// Bytes of output that always suffice for feeding n bytes: the length field,
// the bytes held back from the last call (under a block), and the fill.
inline constexpr std::uint64_t kFeedOverhead = kLengthFieldBytes + (kBlockBytes - 1) + kBlockBytes;
constexpr std::uint64_t output_bound(std::uint64_t n) {
  return kFeedOverhead + n;
}

// The dots the command line prints for the words of a pass (see Progress).
std::uint64_t dots_for_words(std::uint64_t words);

class Pass {
 public:
  // schedule: the encryption schedule to encrypt, the decryption one to
  // decrypt; the pass keeps its own copy. length_field: encryption's, the
  // plain length the output announces.
  Pass(Direction direction, const IDEAkey& schedule, std::int32_t length_field);
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;
  ~Pass() = default;

  // Makes this pass a worker for the range of the input that starts at
  // `offset` (encryption: a multiple of 8; decryption: 4 + a multiple of 8,
  // with the container's announced length); false when not allowed.
  bool begin_range(std::uint64_t offset, std::int32_t announced_length);

  // The output of the next bytes of input, written to out, which holds at
  // least output_bound(in.size()) bytes and may be the input itself. Nothing
  // once the last chunk was fed.
  std::optional<std::size_t> feed(std::span<const std::uint8_t> in, bool last,
                                  std::span<std::uint8_t> out);

  Direction direction() const { return direction_; }
  std::uint64_t fed() const { return fed_; }
  std::uint64_t dots() const { return progress_.dots() - dots_before_; }
  std::optional<std::int64_t> announced_length() const { return length_; }
  bool finished() const { return finished_; }
  // Decryption: whether the fill in the container's last block decrypted to
  // zero; nothing when that block was not among this pass's bytes.
  std::optional<bool> fill_zero() const;
  // Decryption, once finished: the verdict on the whole input, with the fill
  // as this pass saw it.
  ContainerVerdict verdict() const;

 private:
  // Takes the length field's bytes from the front of `in`.
  std::span<const std::uint8_t> take_length_field(std::span<const std::uint8_t> in);
  void start_transform(std::int32_t length);
  // Runs a chunk of `filled` bytes at `data`'s start through the transform;
  // gives the bytes of output at data's start.
  std::size_t run_chunk(std::span<std::uint8_t> data, std::size_t filled, bool last);

  const Direction direction_;
  Secret<IDEAkey> Z_;  // the encryption or the decryption schedule
  std::optional<EncryptChunks> encrypt_;
  std::optional<DecryptChunks> decrypt_;
  Progress progress_;
  std::uint64_t dots_before_ = 0;

  std::int32_t field_value_ = 0;               // encryption: the length field to write
  bool field_pending_ = false;                 // encryption: not yet written
  Secret<std::array<std::uint8_t, 4>> field_;  // decryption: the field's bytes read
  std::size_t field_read_ = 0;
  std::optional<std::int64_t> length_;  // decryption: the announced length

  Secret<std::array<std::uint8_t, 8>> held_;  // input after the last whole block
  std::size_t held_count_ = 0;
  std::uint64_t start_ = 0;  // the input offset of the first byte fed
  std::uint64_t fed_ = 0;    // input bytes fed
  std::uint64_t body_ = 0;   // bytes after the length field handed to the transform
  bool finished_ = false;
  std::size_t fill_seen_ = 0;  // decryption: bytes of the fill among whole blocks
  bool fill_all_zero_ = true;  // and all of them decrypted to zero
};

}  // namespace corvexan::capi
