#include "container/whole_pass.hpp"

#include <algorithm>
#include <array>

#include "base/wipe.hpp"
#include "container/layout.hpp"
#include "container/transforms.hpp"

namespace corvexan {
namespace {

// The buffer's layout: the length field just before the body, which starts
// on a block boundary of the buffer.
constexpr std::size_t kBodyStart = 8;
constexpr std::size_t kFieldStart = kBodyStart - kLengthFieldBytes;

// The room from the body's start that a pass over `body` bytes needs: its
// whole blocks and the block after them (the zero fill for encryption, the
// partial block's decipherment for decryption).
constexpr std::size_t room_for(std::size_t body) {
  return (body / kBlockBytes + 1) * kBlockBytes;
}

// Reads from the start of `in` until `into` is full or the file ends: the
// bytes read, or -1 when a read failed.
std::int64_t read_from_start(const os::File& in, std::span<std::uint8_t> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    const std::int64_t n = os::read_at(in, into.subspan(got), static_cast<std::int64_t>(got));
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

// Writes all of `data` from the start of `out`.
bool write_from_start(const os::File& out, std::span<const std::uint8_t> data) {
  std::size_t put = 0;
  while (put < data.size()) {
    const std::int64_t n = os::write_at(out, data.subspan(put), static_cast<std::int64_t>(put));
    if (n <= 0) return false;
    put += static_cast<std::size_t>(n);
  }
  return true;
}

// The transformed chunk's report, then `written` from the start of `out`.
PassEnd finish(Chunk& chunk, const PassProgress& progress, const os::File& out,
               std::span<const std::uint8_t> written) {
  if (progress.report != nullptr &&
      !progress.report(progress.context, chunk.dots, chunk.offset + chunk.filled)) {
    return PassEnd::stopped;
  }
  return write_from_start(out, written) ? PassEnd::done : PassEnd::write_failed;
}

// Wipes what the pass put in the buffer on every way out.
class Used {
 public:
  explicit Used(std::span<std::uint8_t> buffer) : buffer_(buffer) {}
  Used(const Used&) = delete;
  Used& operator=(const Used&) = delete;
  ~Used() { secure_wipe(buffer_.data(), std::min(used_, buffer_.size())); }
  void note(std::size_t bytes) { used_ = std::max(used_, bytes); }

 private:
  std::span<std::uint8_t> buffer_;
  std::size_t used_ = 0;
};

}  // namespace

bool fits_whole(Direction direction, std::int64_t size, std::size_t buffer_bytes) {
  if (size < 0 || static_cast<std::uint64_t>(size) >= buffer_bytes) return false;
  const auto bytes = static_cast<std::size_t>(size);
  const std::size_t body =
      direction == Direction::encrypt ? bytes : bytes - std::min(bytes, kLengthFieldBytes);
  return kBodyStart + room_for(body) <= buffer_bytes;
}

PassEnd encrypt_whole(const os::File& in, std::int64_t size, const os::File& out,
                      std::span<const uint16, 8> key, const PassProgress& progress,
                      std::span<std::uint8_t> buffer) {
  if (!fits_whole(Direction::encrypt, size, buffer.size())) return PassEnd::read_failed;
  Used used(buffer);  // it holds plain text
  const auto wanted = static_cast<std::size_t>(size);
  const std::int64_t got = read_from_start(in, buffer.subspan(kBodyStart, wanted));
  used.note(kBodyStart + wanted);
  if (got < 0) return PassEnd::read_failed;
  const auto filled = static_cast<std::size_t>(got);
  Secret<IDEAkey> Z;
  en_key_idea(key, Z.value);
  EncryptChunks chunks(Z.value);
  Chunk chunk{.data = buffer.subspan(kBodyStart, room_for(filled)), .filled = filled, .last = true};
  chunks.transform(chunk);
  chunks.in_order(chunk);
  used.note(kBodyStart + chunk.to_write);
  const auto field = encode_length_field(static_cast<std::int32_t>(size));
  std::copy(field.begin(), field.end(), buffer.begin() + kFieldStart);
  return finish(chunk, progress, out, buffer.subspan(kFieldStart, field.size() + chunk.to_write));
}

PassEnd decrypt_whole(const os::File& in, std::int64_t size, const os::File& out,
                      std::span<const uint16, 8> key, const PassProgress& progress,
                      std::span<std::uint8_t> buffer, DecryptionSummary& summary) {
  if (!fits_whole(Direction::decrypt, size, buffer.size())) return PassEnd::read_failed;
  Used used(buffer);  // it will hold plain text
  const auto wanted = static_cast<std::size_t>(size);
  // A container cut inside its length field reads the missing bytes as 0.
  std::fill_n(buffer.begin() + kFieldStart, kLengthFieldBytes, std::uint8_t{0});
  const std::int64_t got = read_from_start(in, buffer.subspan(kFieldStart, wanted));
  used.note(kFieldStart + wanted);
  if (got < 0) return PassEnd::read_failed;
  const auto read = static_cast<std::size_t>(got);
  const std::size_t body = read - std::min(read, kLengthFieldBytes);
  Secret<IDEAkey> Z;
  Secret<IDEAkey> DK;
  en_key_idea(key, Z.value);
  de_key_idea(Z.value, DK.value);
  const std::span<const std::uint8_t, kLengthFieldBytes> field(buffer.data() + kFieldStart,
                                                               kLengthFieldBytes);
  DecryptChunks chunks(DK.value, decode_length_field(field));
  Chunk chunk{.data = buffer.subspan(kBodyStart, room_for(body)), .filled = body, .last = true};
  chunks.transform(chunk);
  chunks.in_order(chunk);
  used.note(kBodyStart + room_for(body));
  summary.fill_was_zero = chunks.fill_was_zero();
  return finish(chunk, progress, out, buffer.subspan(kBodyStart, chunk.to_write));
}

}  // namespace corvexan
