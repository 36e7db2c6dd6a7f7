/*
 * Cuts a name to a stem that still points into the caller's string, then copies stem and suffix
 * into a fixed buffer, so that string must outlive the copy.
 */
#include "rules/naming.hpp"

#include <algorithm>

namespace corvexan {

std::optional<DerivedComponent> derived_component(std::string_view component, Direction direction) {
  const std::size_t start = component.find_first_not_of('.');
  if (start == std::string_view::npos) return std::nullopt;
  // With no later '.', min turns npos into the end; "..a.b" gives start 2, end 3, stem "a".
  const std::size_t end = std::min(component.find('.', start), component.size());
  return DerivedComponent{component.substr(start, end - start),
                          direction == Direction::encrypt ? ".enc" : ".dec"};
}

bool fill_component(const DerivedComponent& derived, ComponentName& out) {
  if (derived.size() + 1 > out.bytes.size()) return false;
  const auto after_stem = std::copy(derived.stem.begin(), derived.stem.end(), out.bytes.begin());
  *std::copy(derived.suffix.begin(), derived.suffix.end(), after_stem) = '\0';
  return true;
}

}  // namespace corvexan
