// Passes through the module's C interface, fed in chunks of a given size, as
// the page feeds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "web/corvexan_web.h"

namespace corvexan::web::test {

inline std::uint32_t begin(int to_or_from, const std::string& phrase, std::uint64_t size) {
  return cvx_begin(to_or_from, reinterpret_cast<const std::uint8_t*>(phrase.data()),
                   static_cast<std::uint32_t>(phrase.size()), static_cast<double>(size));
}

// Feeds `input` from `from` to its end to handle h in chunks of `chunk` bytes
// (the last marked, unless mark_last is false) and gives the output; h stays
// open for its summary.
inline std::string feed_all(std::uint32_t h, const std::string& input, std::size_t chunk,
                            std::size_t from = 0, bool mark_last = true) {
  std::string out;
  std::vector<std::uint8_t> buf(cvx_output_bound(static_cast<std::uint32_t>(chunk)));
  std::size_t at = from;
  do {
    const std::size_t n = std::min(chunk, input.size() - at);
    const bool last = mark_last && at + n == input.size();
    const std::int32_t got = cvx_feed(h, reinterpret_cast<const std::uint8_t*>(input.data() + at),
                                      static_cast<std::uint32_t>(n), last ? 1 : 0, buf.data(),
                                      static_cast<std::uint32_t>(buf.size()));
    if (got < 0) return "feed failed: " + std::to_string(got);
    out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(got));
    at += n;
  } while (at < input.size());
  return out;
}

// A whole pass, the handle ended after it.
inline std::string pass(int to_or_from, const std::string& phrase, const std::string& input,
                        std::size_t chunk) {
  const std::uint32_t h = begin(to_or_from, phrase, input.size());
  if (h == 0) return "refused";
  std::string out = feed_all(h, input, chunk);
  cvx_end(h);
  return out;
}

}  // namespace corvexan::web::test
