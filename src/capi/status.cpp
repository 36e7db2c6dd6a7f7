// The library's version and what its statuses are called and mean.
#include <corvexan.h>

#include <array>

#include "capi/version.hpp"

namespace {

// Both pointers lead to string literals, which live as long as the program, so callers may keep
// what they get and must not free it.
struct StatusWords {
  const char* name;
  const char* text;
};

// In the order of cvx_status, from CVX_OK.
constexpr std::array<StatusWords, 12> kStatuses{{
    {"CVX_OK", "The call succeeded."},
    {"CVX_E_ARGUMENT", "An argument was missing or invalid, or the call came out of order."},
    {"CVX_E_PHRASE",
     "The pass phrase is empty, holds a NUL byte, or holds a character the code page has no byte "
     "for."},
    {"CVX_E_TOO_LARGE", "The input is larger than the 2147483647 bytes a container can announce."},
    {"CVX_E_OUTPUT_SPACE", "The output buffer is too small; nothing was written or consumed."},
    {"CVX_E_NO_MEMORY", "Memory could not be allocated."},
    {"CVX_E_EXISTS", "A file already has the result's name, and it is never replaced."},
    {"CVX_E_REFUSED", "The file was refused before anything was touched."},
    {"CVX_E_NOT_WHOLE", "The input is not a whole container, so it was not decrypted over itself."},
    {"CVX_E_IO", "A system call failed; the input was left as it was."},
    {"CVX_E_CANCELLED", "The call was cancelled; the input was left as it was."},
    {"CVX_E_RESCUED", "The result could not take its name and was kept under another."},
}};

// The status is the index, so the table's order has to follow the enum: 0 finds CVX_OK, 11 finds
// CVX_E_RESCUED, and 12 gives null. A negative value turns into a huge unsigned one and fails the
// same bound test.
const StatusWords* words_of(cvx_status s) {
  const auto i = static_cast<unsigned>(s);
  return i < kStatuses.size() ? &kStatuses[i] : nullptr;
}

}  // namespace

extern "C" {

const char* cvx_version(void) {
  return corvexan::capi::kVersion;
}

// Never returns null: a value outside the table gets a name that no entry has, so C code can print
// the result unchecked.
const char* cvx_status_name(cvx_status s) {
  const StatusWords* w = words_of(s);
  return w != nullptr ? w->name : "CVX_E_UNKNOWN";
}

const char* cvx_status_text(cvx_status s) {
  const StatusWords* w = words_of(s);
  return w != nullptr ? w->text : "The status is not one this library knows.";
}

}  // extern "C"
