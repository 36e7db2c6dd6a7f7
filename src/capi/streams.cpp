// Streams: a pass fed in pieces, each with its own copy of the schedule.
#include <limits>
#include <new>

#include "capi/handles.hpp"
#include "container/container.hpp"

namespace corvexan::capi {
namespace {

// Nulls *stream before the other checks, so a failure there leaves no stale pointer. The new
// stream copies the schedule it needs, so the key may be freed while the stream lives.
cvx_status start(const cvx_key* key, Direction direction, std::uint64_t plain_length,
                 cvx_stream** stream) {
  if (stream == nullptr) return CVX_E_ARGUMENT;
  *stream = nullptr;
  if (key == nullptr) return CVX_E_ARGUMENT;
  if (plain_length > static_cast<std::uint64_t>(kMaxPlainLength)) return CVX_E_TOO_LARGE;
  const Schedules& s = key->schedules.value;
  const bool encrypting = direction == Direction::encrypt;
  *stream = new (std::nothrow) cvx_stream(direction, encrypting ? s.encryption : s.decryption,
                                          static_cast<std::int32_t>(plain_length), plain_length);
  return *stream != nullptr ? CVX_OK : CVX_E_NO_MEMORY;
}

std::span<std::uint8_t> bytes(void* p, std::size_t n) {
  return n == 0 ? std::span<std::uint8_t>()
                : std::span<std::uint8_t>(static_cast<std::uint8_t*>(p), n);
}

bool encrypting(const cvx_stream& s) {
  return s.pass.direction() == Direction::encrypt;
}

}  // namespace
}  // namespace corvexan::capi

using corvexan::Direction;

extern "C" {

cvx_status cvx_encrypt_stream_new(const cvx_key* key, uint64_t plain_length, cvx_stream** stream) {
  return corvexan::capi::start(key, Direction::encrypt, plain_length, stream);
}

// The 0 is a placeholder: a decrypting pass takes its length from the input, and the announced
// count is checked only when encrypting.
cvx_status cvx_decrypt_stream_new(const cvx_key* key, cvx_stream** stream) {
  return corvexan::capi::start(key, Direction::decrypt, 0, stream);
}

// The overhead is 4 + 7 + 8 = 19 bytes, so 100 bytes in need 119 out. Near the top of size_t the
// sum would wrap to a small number, so the result stays at the maximum instead.
size_t cvx_stream_bound(size_t in_length) {
  constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
  const auto overhead = static_cast<std::size_t>(corvexan::capi::kFeedOverhead);
  return in_length > most - overhead ? most : in_length + overhead;
}

cvx_status cvx_stream_feed(cvx_stream* stream, const void* in, size_t in_length, void* out,
                           size_t out_capacity, size_t* out_length) {
  // Turning away a finished pass here is what lets the result of feed be dereferenced below
  // without a test.
  if (stream == nullptr || out_length == nullptr || (in == nullptr && in_length > 0) ||
      stream->pass.finished())
    return CVX_E_ARGUMENT;
  // This test keeps fed() from passing announced, so the subtraction cannot wrap: with 10
  // announced and 8 fed, 3 more bytes are refused.
  if (corvexan::capi::encrypting(*stream) && in_length > stream->announced - stream->pass.fed())
    return CVX_E_ARGUMENT;
  if (out == nullptr || out_capacity < cvx_stream_bound(in_length)) return CVX_E_OUTPUT_SPACE;
  const std::span<const std::uint8_t> input(static_cast<const std::uint8_t*>(in), in_length);
  *out_length = *stream->pass.feed(input, false, corvexan::capi::bytes(out, out_capacity));
  return CVX_OK;
}

cvx_status cvx_stream_finish(cvx_stream* stream, void* out, size_t out_capacity, size_t* out_length,
                             cvx_verdict* verdict) {
  if (stream == nullptr || out_length == nullptr || stream->pass.finished()) return CVX_E_ARGUMENT;
  // An encryption short of its announced length is refused with the pass unfinished, so the
  // missing bytes can still be fed and finish called again.
  if (corvexan::capi::encrypting(*stream) && stream->pass.fed() != stream->announced)
    return CVX_E_ARGUMENT;
  if (out == nullptr || out_capacity < cvx_stream_bound(0)) return CVX_E_OUTPUT_SPACE;
  *out_length = *stream->pass.feed({}, true, corvexan::capi::bytes(out, out_capacity));
  // Encryption leaves *verdict untouched. When decrypting, field is empty if the input ended
  // inside the length field.
  if (verdict != nullptr && !corvexan::capi::encrypting(*stream)) {
    const std::optional<std::int64_t> field = stream->pass.announced_length();
    const std::optional<std::int32_t> length =
        field ? std::optional<std::int32_t>(static_cast<std::int32_t>(*field)) : std::nullopt;
    *verdict = corvexan::capi::verdict_of(stream->pass.verdict(), length);
  }
  return CVX_OK;
}

void cvx_stream_free(cvx_stream* stream) {
  // The pass's members wipe themselves as it is destroyed.
  delete stream;
}

}  // extern "C"
