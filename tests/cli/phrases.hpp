// Pass phrases a run is given: short and long, at the 8-byte cut, and with
// bytes >= 0x80, which reach the key as unsigned bytes.
#pragma once

#include <string>

#include "expected_output.hpp"

namespace corvexan::cli {

inline const std::string kPhrases[] = {
    "k",
    "ab",
    "abc",
    "quilt",
    "12345678",
    "quiltquilt2",
    "gcrypt!",
    "longer than eight",
    "\xE9t\xE9\xFF\x80k",
    "\xFE\x80z",
    "\x80\x81\x82\x83\x84\x85\x86\x87",
    "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89",
};

// What a run prints before anything else for this phrase: the notice that
// only the first 8 bytes count, for a longer one.
inline std::string notice_for(const std::string& phrase) {
  return phrase.size() > 8 ? expected::kLongKeyNotice : "";
}

}  // namespace corvexan::cli
