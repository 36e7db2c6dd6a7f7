/*
 * Keeps passes in a fixed table and hands out numbers for them: begin checks the size, finds a
 * free slot, derives the key schedules and builds the pass there. find and end take the slot from
 * the number's low bits and compare the whole with the number that slot has now.
 */
#include "web/context.hpp"

#include "base/wipe.hpp"
#include "capi/key.hpp"
#include "container/container.hpp"

namespace corvexan::web {

std::uint32_t Context::begin(Direction direction, std::string_view phrase, double input_size) {
  // Written as !(>= 0) so that NaN is refused too.
  if (!(input_size >= 0) || input_size > 9007199254740992.0) return 0;
  if (direction == Direction::encrypt && input_size > static_cast<double>(kMaxPlainLength))
    return 0;
  std::uint32_t slot = 0;
  while (slot < kSlots && slots_[slot].pass) ++slot;
  if (slot == kSlots) return 0;
  Secret<capi::Schedules> schedules;
  if (capi::make_schedules(phrase, PhraseEncoding::utf8, schedules.value) != capi::KeyResult::made)
    return 0;
  const bool encrypting = direction == Direction::encrypt;
  const std::int32_t field = encrypting ? static_cast<std::int32_t>(input_size) : 0;
  slots_[slot].pass = std::make_unique<Pass>(
      direction, encrypting ? schedules.value.encryption : schedules.value.decryption, field);
  // 25 bits are what the shift by 7 leaves of a 32-bit handle.
  slots_[slot].serial = next_serial_++ & 0x1FFFFFF;
  if (slots_[slot].serial == 0) slots_[slot].serial = next_serial_++;
  return handle_of(slot);
}

std::uint32_t Context::handle_of(std::uint32_t slot) const {
  return slots_[slot].serial << 7 | (slot + 1);
}

Pass* Context::find(std::uint32_t h) const {
  // Handle 0 wraps to 0xFFFFFFFF here, which the kSlots test rejects.
  const std::uint32_t slot = (h & 0x7F) - 1;
  if (slot >= kSlots || !slots_[slot].pass || handle_of(slot) != h) return nullptr;
  return slots_[slot].pass.get();
}

void Context::end(std::uint32_t h) {
  // The pass's members wipe themselves as it is destroyed.
  if (find(h) != nullptr) slots_[(h & 0x7F) - 1].pass.reset();
}

}  // namespace corvexan::web
