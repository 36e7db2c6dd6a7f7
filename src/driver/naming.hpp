// The name a result takes beside its input, without overwrite mode. Pure
// string work, shared by the command line and the web build.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvexan {

// The result's last path component for an input's last component: cut at its
// first '.' after any leading dots, then ".enc" (in_or_out == 1) or ".dec".
// Empty when no name is left (dots only, or nothing).
std::optional<std::string> derived_component(std::string_view component, int in_or_out);

}  // namespace corvexan
