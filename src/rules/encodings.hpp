// The encodings a typed pass phrase can be turned into before it is keyed:
// UTF-8 as typed, or the bytes DOS keyed the same characters with in code
// page 437 (the original IBM PC) or 850 (Western Europe). Pure, shared by the
// programs and the web build.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace corvexan {

enum class PhraseEncoding { utf8, cp437, cp850 };

// "utf-8", "cp437" or "cp850"; none for any other name.
std::optional<PhraseEncoding> phrase_encoding_named(std::string_view name);

struct EncodedPhrase {
  std::size_t size = 0;  // bytes written to the output
  bool ok = false;
  // When not ok: the first character the code page has no byte for (its code
  // point), or 0 when the text is not valid UTF-8.
  char32_t missing = 0;
};

// Writes the bytes of `text` in `encoding` to `out`, which must hold at least
// text.size() bytes: for utf-8 the bytes as they are (corvexan keys whatever
// bytes its argument holds); for a code page, the UTF-8 text's characters as
// that code page's bytes. On failure `out` is zeroed.
EncodedPhrase encode_phrase(std::string_view text, PhraseEncoding encoding, std::span<char> out);

}  // namespace corvexan
