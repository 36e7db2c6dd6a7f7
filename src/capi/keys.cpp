// Keys: a phrase keyed once, its schedules shared read-only by any threads.
#include <new>
#include <string_view>

#include "capi/handles.hpp"

extern "C" {

// The caller owns the key it gets and hands it back to cvx_key_free. *key is nulled ahead of the
// remaining checks, so a call that fails after that leaves a null there, not a stale pointer.
cvx_status cvx_key_new(const char* phrase, size_t length, cvx_encoding encoding, cvx_key** key) {
  if (key == nullptr) return CVX_E_ARGUMENT;
  *key = nullptr;
  // A null phrase with length 0 gets past this check and comes back as CVX_E_PHRASE, since
  // make_schedules refuses an empty phrase.
  if (phrase == nullptr && length > 0) return CVX_E_ARGUMENT;
  corvexan::PhraseEncoding chosen = corvexan::PhraseEncoding::utf8;
  switch (encoding) {
    case CVX_ENCODING_UTF8:
      break;
    case CVX_ENCODING_CP437:
      chosen = corvexan::PhraseEncoding::cp437;
      break;
    case CVX_ENCODING_CP850:
      chosen = corvexan::PhraseEncoding::cp850;
      break;
    default:
      return CVX_E_ARGUMENT;
  }
  // nothrow turns a failed allocation into a status, as C callers cannot catch an exception.
  auto* made = new (std::nothrow) cvx_key;
  if (made == nullptr) return CVX_E_NO_MEMORY;
  const std::string_view text = length == 0 ? std::string_view() : std::string_view(phrase, length);
  switch (corvexan::capi::make_schedules(text, chosen, made->schedules.value)) {
    case corvexan::capi::KeyResult::made:
      *key = made;
      return CVX_OK;
    case corvexan::capi::KeyResult::bad_phrase:
      delete made;
      return CVX_E_PHRASE;
    case corvexan::capi::KeyResult::no_memory:
      break;
  }
  delete made;
  return CVX_E_NO_MEMORY;
}

void cvx_key_free(cvx_key* key) {
  // The schedules wipe themselves as the key is destroyed.
  delete key;
}

}  // extern "C"
