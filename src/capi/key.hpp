// A pass phrase made into the two key schedules, as the command line keys it.
#pragma once

#include <string_view>

#include "idea/idea.hpp"
#include "rules/encodings.hpp"

namespace corvexan::capi {

struct Schedules {
  KeyWords words{};  // the working key, which the file passes take
  IDEAkey encryption{};
  IDEAkey decryption{};
};

enum class KeyResult {
  made,
  bad_phrase,  // empty, a NUL byte, not UTF-8 for a code page, or a character it lacks
  no_memory,
};

// Keys `phrase` in `encoding` exactly as `corvexan FILE e PHRASE` keys the
// same bytes: the first 8 bytes of the encoded phrase count. Copies of the
// phrase and the working key are wiped before it returns; on failure
// `schedules` is left zeroed.
KeyResult make_schedules(std::string_view phrase, PhraseEncoding encoding, Schedules& schedules);

}  // namespace corvexan::capi
