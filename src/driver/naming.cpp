/*
 * Slices an input's name into a stem and appends a suffix, touching no files.
 */
#include "driver/naming.hpp"

#include <algorithm>

namespace corvexan {

std::optional<std::string> derived_component(std::string_view component, int in_or_out) {
  const std::size_t start = component.find_first_not_of('.');
  if (start == std::string_view::npos) return std::nullopt;
  // With no later dot, npos becomes the size; "..a.tar" gives start 2, end 3, so "a" without its
  // leading dots.
  const std::size_t end = std::min(component.find('.', start), component.size());
  std::string name(component.substr(start, end - start));
  name += in_or_out == 1 ? ".enc" : ".dec";
  return name;
}

}  // namespace corvexan
