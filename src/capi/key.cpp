#include "capi/key.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "base/wipe.hpp"
#include "rules/keyprep.hpp"

namespace corvexan::capi {
namespace {

// The phrase as the command line's argument would hold it: its first 9
// bytes tell all key preparation needs (the 8 that count, and whether there
// are more), NUL-terminated.
using Argument = std::array<char, kCountedPhraseBytes + 2>;

void key_argument(std::string_view phrase, Schedules& schedules) {
  Secret<Argument> arg;
  std::copy_n(phrase.begin(), std::min(phrase.size(), arg.value.size() - 1), arg.value.begin());
  (void)pre_pass_adjust(schedules.words, arg.value.data());
  en_key_idea(schedules.words, schedules.encryption);
  de_key_idea(schedules.encryption, schedules.decryption);
}

}  // namespace

KeyResult make_schedules(std::string_view phrase, PhraseEncoding encoding, Schedules& schedules) {
  schedules = Schedules{};
  if (phrase.empty() || phrase.find('\0') != std::string_view::npos) return KeyResult::bad_phrase;
  if (encoding == PhraseEncoding::utf8) {
    key_argument(phrase, schedules);
    return KeyResult::made;
  }
  // A code page's bytes are never more than the UTF-8 text's.
  std::unique_ptr<char[]> encoded(new (std::nothrow) char[phrase.size()]);
  if (!encoded) return KeyResult::no_memory;
  const EncodedPhrase e = encode_phrase(phrase, encoding, {encoded.get(), phrase.size()});
  if (e.ok) key_argument({encoded.get(), e.size}, schedules);
  secure_wipe(encoded.get(), phrase.size());
  return e.ok ? KeyResult::made : KeyResult::bad_phrase;
}

}  // namespace corvexan::capi
