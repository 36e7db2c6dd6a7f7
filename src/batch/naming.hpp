// The name of a result in its destination directory, and the texts a person
// or a script reads of a name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "batch/request.hpp"

namespace corvexan::batch {

struct ResultName {
  std::optional<std::string> name;  // none when refused
  std::string refusal;              // why, when refused
};

// corvexan's rule by default (the stem up to the first '.' after any leading
// dots, then .enc or .dec); with `suffix`, the whole name with .enc appended
// on encryption, or without its .enc on decryption.
ResultName result_name(std::string_view component, Command command, bool suffix);

// A name as a terminal may show it: control characters, bytes that are not
// UTF-8 and backslashes written as \xNN (a backslash as \\).
std::string shown_name(std::string_view name);

// A JSON string literal, quotes included. Bytes that are not UTF-8 are taken
// as the Latin-1 characters of their values.
std::string json_string(std::string_view text);

// A 64-bit FNV-1a hash, for finding equal names without keeping them.
std::uint64_t name_hash(std::string_view name);

}  // namespace corvexan::batch
