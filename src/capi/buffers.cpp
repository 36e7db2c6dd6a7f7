// Whole buffers: the container of a buffer, and the plain bytes of one, each
// in one call with no copy kept.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "capi/handles.hpp"
#include "container/container.hpp"
#include "container/layout.hpp"
#include "container/transforms.hpp"

namespace corvexan::capi {
namespace {

constexpr std::size_t kField = kLengthFieldBytes;
constexpr std::size_t kBlock = kBlockBytes;

std::span<std::uint8_t> bytes(void* p, std::size_t n) {
  return n == 0 ? std::span<std::uint8_t>()
                : std::span<std::uint8_t>(static_cast<std::uint8_t*>(p), n);
}

// The plain bytes d writes for `body` bytes after a length field announcing
// `length`: the announced bytes, at most the whole words read.
std::size_t plain_bytes(std::size_t body, std::int32_t length) {
  const auto produced = static_cast<std::size_t>(2 * words_counted(false, body, true));
  return std::min(produced, static_cast<std::size_t>(std::max<std::int32_t>(length, 0)));
}

// The bytes of the body that decryption reads: past the block that ends the
// fill, nothing it writes or checks.
std::size_t body_read(std::size_t body, std::int32_t length) {
  const auto end = static_cast<std::uint64_t>(fill_end(std::max<std::int32_t>(length, 0)));
  return static_cast<std::size_t>(std::min<std::uint64_t>(body, end));
}

struct Decrypted {
  std::size_t written = 0;
  bool fill_seen = false;
  bool fill_zero = true;
};

void add_chunk(const Chunk& chunk, Decrypted& d) {
  d.fill_seen = d.fill_seen || chunk.fill_seen > 0;
  d.fill_zero = d.fill_zero && chunk.fill_zero;
}

// Deciphers the body read into out: its whole blocks that fit there in place,
// the few bytes after them (under three blocks) through a block buffer.
Decrypted decipher_body(const IDEAkey& DK, std::int32_t length, const std::uint8_t* body,
                        std::size_t read, std::span<std::uint8_t> out) {
  Decrypted d;
  DecryptChunks chunks(DK, length);
  const std::size_t direct = std::min(read, out.size()) / kBlock * kBlock;
  if (direct > 0) {
    std::memmove(out.data(), body, direct);
    Chunk chunk{.data = out.first(direct), .filled = direct};
    chunks.transform(chunk);
    chunks.in_order(chunk);
    add_chunk(chunk, d);
    d.written = chunk.to_write;
    secure_wipe(chunk.kept);
  }
  Secret<std::array<std::uint8_t, 3 * kBlock>> tail;
  const std::size_t rest = read - direct;
  std::copy_n(body + direct, rest, tail.value.begin());
  Chunk chunk{.data = tail.value, .filled = rest, .last = true, .offset = direct};
  chunks.transform(chunk);
  chunks.in_order(chunk);
  add_chunk(chunk, d);
  std::copy_n(tail.value.begin(), chunk.to_write,
              out.begin() + static_cast<std::ptrdiff_t>(d.written));
  d.written += chunk.to_write;
  secure_wipe(chunk.kept);
  return d;
}

}  // namespace

cvx_verdict verdict_of(const ContainerVerdict& v, std::optional<std::int32_t> length) {
  cvx_verdict out{};
  out.form = static_cast<cvx_form>(v.form);
  out.length = length ? *length : std::numeric_limits<std::int64_t>::min();
  out.missing = v.missing;
  out.extra = v.extra;
  out.fill = v.fill == FillCheck::zero ? 1 : v.fill == FillCheck::not_zero ? 0 : -1;
  return out;
}

}  // namespace corvexan::capi

using namespace corvexan;

extern "C" {

uint64_t cvx_container_size(uint64_t plain_length) {
  return kLengthFieldBytes + kBlockBytes * (plain_length / kBlockBytes + 1);
}

cvx_status cvx_encrypt(const cvx_key* key, const void* in, size_t in_length, void* out,
                       size_t out_capacity, size_t* out_length) {
  if (key == nullptr || out == nullptr || out_length == nullptr || (in == nullptr && in_length > 0))
    return CVX_E_ARGUMENT;
  if (in_length > static_cast<std::uint64_t>(kMaxPlainLength)) return CVX_E_TOO_LARGE;
  const std::uint64_t size = cvx_container_size(in_length);
  if (out_capacity < size) return CVX_E_OUTPUT_SPACE;
  const std::span<std::uint8_t> container = capi::bytes(out, static_cast<std::size_t>(size));
  // The input first: out may be in itself.
  if (in_length > 0) std::memmove(container.data() + kLengthFieldBytes, in, in_length);
  const auto field = encode_length_field(static_cast<std::int32_t>(in_length));
  std::copy(field.begin(), field.end(), container.begin());
  EncryptChunks chunks(key->schedules.value.encryption);
  Chunk chunk{.data = container.subspan(kLengthFieldBytes), .filled = in_length, .last = true};
  chunks.transform(chunk);
  *out_length = static_cast<std::size_t>(size);
  return CVX_OK;
}

cvx_status cvx_decrypt(const cvx_key* key, const void* in, size_t in_length, void* out,
                       size_t out_capacity, size_t* out_length, cvx_verdict* verdict) {
  if (key == nullptr || out_length == nullptr || (in == nullptr && in_length > 0) ||
      (out == nullptr && out_capacity > 0))
    return CVX_E_ARGUMENT;
  const auto* input = static_cast<const std::uint8_t*>(in);
  std::optional<std::int32_t> length;
  std::size_t written = 0;
  std::optional<bool> fill_zero;
  if (in_length >= capi::kField) {
    length =
        decode_length_field(std::span<const std::uint8_t, kLengthFieldBytes>(input, capi::kField));
    const std::size_t body = in_length - capi::kField;
    if (out_capacity < capi::plain_bytes(body, *length)) return CVX_E_OUTPUT_SPACE;
    const capi::Decrypted d =
        capi::decipher_body(key->schedules.value.decryption, *length, input + capi::kField,
                            capi::body_read(body, *length), capi::bytes(out, out_capacity));
    written = d.written;
    if (d.fill_seen) fill_zero = d.fill_zero;
  }
  *out_length = written;
  if (verdict != nullptr)
    *verdict = capi::verdict_of(container_verdict(in_length, length, fill_zero), length);
  return CVX_OK;
}

}  // extern "C"
