// The module's open passes: a table of handles over capi::Pass. Each copy of
// the module (one per page worker) has one context, held by its entry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "capi/pass.hpp"

namespace corvexan::web {

using capi::Pass;

class Context {
 public:
  static constexpr std::uint32_t kSlots = 64;

  // A handle for a new pass, 0 when refused: a phrase that is empty or holds
  // a NUL byte (the command line has no such argument), a negative size,
  // encryption of more than the length field can announce, or no free slot.
  std::uint32_t begin(Direction direction, std::string_view phrase, double input_size);
  // The pass of a handle; null for one unknown or ended.
  Pass* find(std::uint32_t h) const;
  // Wipes and frees a pass; an unknown handle is ignored.
  void end(std::uint32_t h);

 private:
  // A handle is the slot plus 1 in its low bits and a serial above, so that
  // a handle ended once never names a later pass.
  struct Slot {
    std::unique_ptr<Pass> pass;
    std::uint32_t serial = 0;
  };
  std::uint32_t handle_of(std::uint32_t slot) const;

  std::array<Slot, kSlots> slots_;
  std::uint32_t next_serial_ = 1;
};

// The context of this copy of the module: its entry (module.cpp) holds it.
Context& module_context();

}  // namespace corvexan::web
