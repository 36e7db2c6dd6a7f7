// Shell globs as fnmatch matches them, which the Windows C runtime lacks.
#include "os/os.hpp"

namespace corvexan::os {
namespace {

// Matches the bracket expression at `p` (just after its '[') against `c`;
// `end` is set past its ']'. Null when the '[' opens no expression, which is
// then an ordinary character.
const char* bracket_end(const char* p) {
  const char* q = p;
  if (*q == '!' || *q == '^') ++q;
  if (*q == ']') ++q;  // a ']' first is one of the characters
  while (*q != '\0' && *q != ']') ++q;
  return *q == ']' ? q + 1 : nullptr;
}

bool in_bracket(const char* p, const char* end, char c) {
  const bool negated = *p == '!' || *p == '^';
  if (negated) ++p;
  bool found = false;
  for (const char* q = p; q < end - 1; ++q) {
    const auto low = static_cast<unsigned char>(*q);
    if (q + 2 < end - 1 && q[1] == '-') {
      const auto high = static_cast<unsigned char>(q[2]);
      found =
          found || (low <= static_cast<unsigned char>(c) && static_cast<unsigned char>(c) <= high);
      q += 2;
    } else {
      found = found || *q == c;
    }
  }
  return found != negated;
}

bool match(const char* p, const char* s, bool slashes_apart) {
  for (; *p != '\0'; ++p, ++s) {
    switch (*p) {
      case '*': {
        while (*p == '*') ++p;
        for (;; ++s) {
          if (match(p, s, slashes_apart)) return true;
          if (*s == '\0' || (slashes_apart && *s == '/')) return false;
        }
      }
      case '?':
        if (*s == '\0' || (slashes_apart && *s == '/')) return false;
        break;
      case '[': {
        const char* end = bracket_end(p + 1);
        if (end != nullptr) {
          if (*s == '\0' || (slashes_apart && *s == '/') || !in_bracket(p + 1, end, *s)) {
            return false;
          }
          p = end - 1;
          break;
        }
        if (*s != '[') return false;
        break;
      }
      case '\\':
        if (p[1] != '\0') ++p;
        [[fallthrough]];
      default:
        if (*s != *p) return false;
    }
  }
  return *s == '\0';
}

}  // namespace

bool glob_matches(const char* pattern, const char* subject, bool slashes_apart) {
  return match(pattern, subject, slashes_apart);
}

}  // namespace corvexan::os
