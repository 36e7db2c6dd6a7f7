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
  std::string note;                 // what to tell of a name not named as asked
};

// With `suffix` (the default), the whole name with .enc appended on
// encryption, or without its .enc on decryption; a name without .enc (or
// that is .enc alone) gets .dec appended, and a note says so. Without it,
// corvexan's rule: the stem up to the first '.' after any leading dots, then
// .enc or .dec.
ResultName result_name(std::string_view component, Command command, bool suffix);

// A name, or a whole message holding names, as a terminal may show it:
// control characters, bytes that are not UTF-8 and backslashes written as
// \xNN (a backslash as \\), so no name can move the cursor or retitle the
// terminal.
std::string shown_name(std::string_view name);

// A JSON string literal, quotes included. Each byte that is not part of
// valid UTF-8 becomes U+FFFD.
std::string json_string(std::string_view text);

// True when every byte of `text` is part of valid UTF-8.
bool valid_utf8(std::string_view text);

// Standard base64 (RFC 4648), with padding.
std::string base64(std::string_view bytes);

// A JSON member for a name: "key":"name", and where the name is not valid
// UTF-8 also "key_bytes":"BASE64" with its exact bytes.
std::string json_name_member(std::string_view key, std::string_view name);

// A 64-bit FNV-1a hash, for finding equal names without keeping them.
std::uint64_t name_hash(std::string_view name);

}  // namespace corvexan::batch
