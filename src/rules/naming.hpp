// The name a result takes beside its input, without overwrite mode. Pure
// string work, shared by the command line and the web build.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/direction.hpp"

namespace corvexan {

// The result's last path component for an input's last component: cut at its
// first '.' after any leading dots (the stem, a view into `component`), then
// ".enc" (encryption) or ".dec". Empty when no name is left (dots only,
// or nothing).
struct DerivedComponent {
  std::string_view stem;
  std::string_view suffix;
  std::size_t size() const { return stem.size() + suffix.size(); }
};
std::optional<DerivedComponent> derived_component(std::string_view component, Direction direction);

// Room for any last component a file system takes (255 units; on Windows a
// UTF-16 unit is at most 3 bytes of UTF-8), the suffix and a NUL.
inline constexpr std::size_t kComponentBytes = 3 * 255 + 4 + 1;

// A derived component held without the heap, NUL-terminated.
struct ComponentName {
  std::array<char, kComponentBytes> bytes{};
  const char* c_str() const { return bytes.data(); }
};

// False when the component does not fit.
bool fill_component(const DerivedComponent& derived, ComponentName& out);

}  // namespace corvexan
