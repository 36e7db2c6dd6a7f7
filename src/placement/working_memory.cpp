/*
 * Settles at construction which span a placement call works in, and wipes that same span at the
 * end, lent or owned.
 */
#include "placement/working_memory.hpp"

#include <new>

#include "base/wipe.hpp"
#include "placement/place_result.hpp"

namespace corvexan {

WorkingMemory::WorkingMemory(std::span<std::uint8_t> lent) {
  if (lent.size() >= kLeast) {
    bytes_ = lent;
    return;
  }
  own_.reset(new (std::nothrow) std::uint8_t[kPlacementScratchBytes]);
  if (own_) bytes_ = {own_.get(), kPlacementScratchBytes};
}

// Runs before own_ frees its array, so the wipe still has live memory.
WorkingMemory::~WorkingMemory() {
  secure_wipe(bytes_.data(), bytes_.size());
}

}  // namespace corvexan
