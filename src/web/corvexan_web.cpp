// The module's exported functions: handles over web::Session, and the command
// line's rules and texts as they are.
#include "web/corvexan_web.h"

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "container/container.hpp"
#include "container/layout.hpp"
#include "container/transforms.hpp"
#include "rules/keyprep.hpp"
#include "rules/naming.hpp"
#include "rules/texts.hpp"
#include "web/session.hpp"

namespace corvexan::web {
namespace {

constexpr std::uint32_t kSlots = 64;

// Open sessions. A handle is the slot plus 1 in its low bits and a serial
// above, so that a handle ended once never names a later session.
struct Slot {
  std::unique_ptr<Session> session;
  std::uint32_t serial = 0;
};
std::array<Slot, kSlots> slots;
std::uint32_t next_serial = 1;

// Slot 4 with serial 3 gives 3 * 128 + 5 = 389. Adding 1 to the slot keeps a handle from being 0,
// which cvx_begin returns for a refusal.
std::uint32_t handle_of(std::uint32_t slot) {
  return slots[slot].serial << 7 | (slot + 1);
}

// The low bits pick the slot, then the whole number must match what that slot's handle is now, so
// a stale serial fails. Low bits of 0 wrap to 0xFFFFFFFF and fail the kSlots test before the table
// is indexed.
Session* find(std::uint32_t h) {
  const std::uint32_t slot = (h & 0x7F) - 1;
  if (slot >= kSlots || !slots[slot].session || handle_of(slot) != h) return nullptr;
  return slots[slot].session.get();
}

std::string_view bytes(const std::uint8_t* p, std::uint32_t n) {
  return n == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(p), n);
}

// Held at namespace scope because cvx_text hands out its c_str(), which must stay valid after the
// call returns.
const std::string kMaxLengthText = std::to_string(kMaxPlainLength);

}  // namespace
}  // namespace corvexan::web

using corvexan::web::Direction;
using corvexan::web::find;
using corvexan::web::Session;
using corvexan::web::slots;

extern "C" {

// The session is built before a slot is looked for; when all 64 are taken, s still owns it and
// destroys it on return. Any to_or_from but 1 decrypts.
uint32_t cvx_begin(int to_or_from, const uint8_t* phrase, uint32_t phrase_len, double input_size) {
  std::unique_ptr<Session> s =
      Session::start(to_or_from == 1 ? Direction::encrypt : Direction::decrypt,
                     corvexan::web::bytes(phrase, phrase_len), input_size);
  if (!s) return 0;
  for (std::uint32_t i = 0; i < corvexan::web::kSlots; ++i) {
    if (slots[i].session) continue;
    slots[i].session = std::move(s);
    // Only 25 bits of the serial survive the shift by 7, so the counter is masked to them; a
    // result of 0 takes the next count instead.
    slots[i].serial = corvexan::web::next_serial++ & 0x1FFFFFF;
    if (slots[i].serial == 0) slots[i].serial = corvexan::web::next_serial++;
    return corvexan::web::handle_of(i);
  }
  return 0;
}

int32_t cvx_begin_range(uint32_t h, double input_offset, double announced_length) {
  Session* s = find(h);
  return s != nullptr && s->begin_range(input_offset, announced_length) ? 0 : -1;
}

uint32_t cvx_output_bound(uint32_t n) {
  // Computed in 64 bits and capped: a bound cut to 32 bits could come out small, and the page
  // would allocate too little.
  const std::uint64_t bound = corvexan::web::output_bound(n);
  return bound > std::numeric_limits<std::uint32_t>::max()
             ? std::numeric_limits<std::uint32_t>::max()
             : static_cast<std::uint32_t>(bound);
}

int32_t cvx_feed(uint32_t h, const uint8_t* in, uint32_t n, int last, uint8_t* out,
                 uint32_t out_capacity) {
  Session* s = find(h);
  if (s == nullptr || s->finished()) return -2;
  // Checked before feed, so a refused call consumes nothing and can be repeated with a larger
  // buffer. The count goes back as int32_t with negatives as errors, so a bound past that range is
  // refused as well.
  if (out_capacity < corvexan::web::output_bound(n) ||
      corvexan::web::output_bound(n) > std::numeric_limits<std::int32_t>::max()) {
    return -1;
  }
  const std::optional<std::size_t> written =
      s->feed({in, n}, last != 0, {out, static_cast<std::size_t>(out_capacity)});
  return written ? static_cast<int32_t>(*written) : -2;
}

double cvx_dots_after(int to_or_from, double input_bytes_done, double input_size, int finished) {
  if (!(input_size >= 0)) return 0;
  // A finished pass counts the whole input, whatever input_bytes_done says; otherwise progress is
  // capped at the input's size.
  const double done = finished != 0 ? input_size : std::min(input_bytes_done, input_size);
  const auto n = static_cast<std::uint64_t>(std::max(done, 0.0));
  const bool encrypting = to_or_from == 1;
  // Decryption's body starts after the length field.
  const std::uint64_t head = encrypting ? 0 : corvexan::kLengthFieldBytes;
  // Keeps n - head from wrapping when decryption has no more than the length field. Encryption
  // goes on even with n 0, since an empty file still becomes a block of fill.
  if (n <= head && !encrypting) return 0;
  const std::uint64_t words = corvexan::words_counted(encrypting, n - head, finished != 0);
  return static_cast<double>(corvexan::web::dots_for_words(words));
}

double cvx_dots(uint32_t h) {
  const Session* s = find(h);
  return s != nullptr ? static_cast<double>(s->dots()) : 0;
}

double cvx_announced_length(uint32_t h) {
  const Session* s = find(h);
  return s != nullptr && s->announced_length() ? static_cast<double>(*s->announced_length()) : -1;
}

int cvx_whole(uint32_t h) {
  const Session* s = find(h);
  if (s == nullptr || !s->finished()) return -1;
  return s->verdict().form == corvexan::ContainerForm::whole ? 1 : 0;
}

int cvx_fill_zero(uint32_t h) {
  const Session* s = find(h);
  if (s == nullptr || !s->finished()) return -1;
  const corvexan::ContainerVerdict v = s->verdict();
  return v.form == corvexan::ContainerForm::whole && v.fill == corvexan::FillCheck::zero ? 1 : 0;
}

int cvx_fill(uint32_t h) {
  const Session* s = find(h);
  // Does not ask for finished() as cvx_fill_zero does, so a worker whose range is never marked
  // last can answer too.
  const std::optional<bool> zero = s != nullptr ? s->fill_zero() : std::nullopt;
  return zero ? (*zero ? 1 : 0) : -1;
}

int32_t cvx_container_verdict(double size, double length, int fill, double* out) {
  if (!(size >= 0) || size > 9007199254740992.0 || out == nullptr) return -1;
  std::optional<std::int32_t> field;
  // A length outside the range, NaN included, leaves field empty. The test has to come before the
  // cast, which is undefined for such doubles.
  if (length >= -2147483648.0 && length <= 2147483647.0) {
    field = static_cast<std::int32_t>(length);
  }
  const std::optional<bool> zero = fill < 0 ? std::nullopt : std::optional<bool>(fill == 1);
  const corvexan::ContainerVerdict v =
      corvexan::container_verdict(static_cast<std::uint64_t>(size), field, zero);
  out[0] = static_cast<double>(v.announced_size);
  out[1] = static_cast<double>(v.missing);
  out[2] = static_cast<double>(v.extra);
  out[3] = v.fill == corvexan::FillCheck::zero       ? 1
           : v.fill == corvexan::FillCheck::not_zero ? 0
                                                     : -1;
  out[4] = static_cast<double>(v.fill_bytes);
  return static_cast<int32_t>(v.form);
}

void cvx_end(uint32_t h) {
  // A handle that find accepts has its slot in range, so the index below needs no check of its
  // own.
  if (find(h) == nullptr) return;
  // The session's members wipe themselves as it is destroyed.
  slots[(h & 0x7F) - 1].session.reset();
}

int cvx_long_phrase(const uint8_t* phrase, uint32_t n) {
  std::array<char, 10> arg{};
  // Nine bytes are enough to tell a phrase over 8 from a shorter one, and the zeroed array of 10
  // keeps a NUL after them.
  std::memcpy(arg.data(), phrase, std::min<std::uint32_t>(n, 9));
  std::array<corvexan::uint16, 8> key{};
  const bool long_key = corvexan::pre_pass_adjust(key, arg.data());
  corvexan::secure_wipe(key);
  corvexan::secure_wipe(arg);
  return long_key ? 1 : 0;
}

uint32_t cvx_counted_phrase_bytes(uint32_t n) {
  return static_cast<uint32_t>(corvexan::counted_phrase_bytes(n));
}

double cvx_max_plain_length(void) {
  return static_cast<double>(corvexan::kMaxPlainLength);
}

uint32_t cvx_length_field_bytes(void) {
  return static_cast<uint32_t>(corvexan::kLengthFieldBytes);
}

int32_t cvx_decode_length(const uint8_t* field) {
  return corvexan::decode_length_field(std::span<const std::uint8_t, corvexan::kLengthFieldBytes>(
      field, corvexan::kLengthFieldBytes));
}

int32_t cvx_result_name(const char* name_utf8, int to_or_from, char* out, uint32_t capacity) {
  const auto name = corvexan::derived_component(
      name_utf8, to_or_from == 1 ? corvexan::Direction::encrypt : corvexan::Direction::decrypt);
  if (!name) return 0;
  // For report.txt this asks for 11 bytes: 6 of stem, 4 of suffix and the NUL; the value returned
  // is then 10. Both early returns leave out untouched.
  if (name->size() + 1 > capacity) return -1;
  std::memcpy(out, name->stem.data(), name->stem.size());
  std::memcpy(out + name->stem.size(), name->suffix.data(), name->suffix.size());
  out[name->size()] = '\0';
  return static_cast<int32_t>(name->size());
}

// The pointers lead to storage that lasts as long as the module, so the page reads them and must
// not free them.
const char* cvx_text(int id) {
  switch (id) {
    case 0:
      return corvexan::texts::kTooLarge;
    case 1:
      return corvexan::texts::kLongKey;
    case 2:
      return corvexan::web::kMaxLengthText.c_str();
    case 3:
      return corvexan::texts::kRenameReasonNoName;
    default:
      return nullptr;
  }
}

}  // extern "C"
