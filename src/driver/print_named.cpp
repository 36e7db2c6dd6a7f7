#include "driver/print_named.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "os/os.hpp"

namespace corvexan {
namespace {

// Standard output is looked at once: it stays what it is for the whole run.
bool stdout_on_terminal() {
  static const bool terminal = os::stdout_is_terminal();
  return terminal;
}

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The length of the UTF-8 sequence at `at`, or 0 when none starts there
// (overlong forms, surrogates and code points past U+10FFFF are none).
std::size_t sequence_length(std::string_view s, std::size_t at) {
  const auto c = static_cast<unsigned char>(s[at]);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07u;
  } else {
    return 0;
  }
  if (s.size() - at < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto next = static_cast<unsigned char>(s[at + i]);
    if (!is_continuation(next)) return 0;
    cp = (cp << 6) | (next & 0x3Fu);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  return overlong || surrogate || cp > 0x10FFFF ? 0 : n;
}

// The parts are split at ASCII bytes ('/', '.'), so each is whole UTF-8 when
// the name is.
bool valid_utf8(std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) {
    for (std::size_t at = 0; at < part.size();) {
      const std::size_t n = sequence_length(part, at);
      if (n == 0) return false;
      at += n;
    }
  }
  return true;
}

// How many bytes at `at` one control character takes, or 0 for none: C0 and
// DEL; in UTF-8 the C1 code points (C2 80 to C2 9F); otherwise the bytes 0x80
// to 0x9F, which a Latin-1 terminal takes for C1 controls.
std::size_t control_at(std::string_view s, std::size_t at, bool utf8) {
  const auto c = static_cast<unsigned char>(s[at]);
  if (c < 0x20 || c == 0x7F) return 1;
  if (!utf8) return c >= 0x80 && c <= 0x9F ? 1 : 0;
  if (c == 0xC2 && at + 1 < s.size()) {
    const auto next = static_cast<unsigned char>(s[at + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

// Hands `put` the name's bytes in runs, each control character as "?".
template <class Put>
void show(std::initializer_list<std::string_view> parts, bool terminal, Put put) {
  const bool utf8 = terminal && valid_utf8(parts);
  for (const std::string_view part : parts) {
    std::size_t start = 0;
    for (std::size_t at = 0; terminal && at < part.size();) {
      const std::size_t n = control_at(part, at, utf8);
      if (n == 0) {
        ++at;
        continue;
      }
      put(part.substr(start, at - start));
      put(std::string_view("?"));
      at += n;
      start = at;
    }
    put(part.substr(start));
  }
}

// The text before the format's "%s" and the text after it.
struct Split {
  std::string_view head;
  const char* tail = nullptr;
};

Split split(const char* format) {
  const char* at = std::strstr(format, "%s");
  if (at == nullptr) return {format, nullptr};
  return {std::string_view(format, static_cast<std::size_t>(at - format)), at + 2};
}

}  // namespace

void print_named_to(std::FILE* out, bool terminal, const char* format,
                    std::initializer_list<std::string_view> parts) {
  const Split s = split(format);
  const auto put = [out](std::string_view bytes) {
    if (!bytes.empty()) (void)std::fwrite(bytes.data(), 1, bytes.size(), out);
  };
  put(s.head);
  if (s.tail == nullptr) return;
  show(parts, terminal, put);
  put(s.tail);
}

void print_named_parts(const char* format, std::initializer_list<std::string_view> parts) {
  print_named_to(stdout, stdout_on_terminal(), format, parts);
}

void print_named(const char* format, std::string_view name) {
  print_named_parts(format, {name});
}

std::size_t format_named(std::span<char> buffer, const char* format, std::string_view name) {
  if (buffer.empty()) return 0;
  std::size_t made = 0;
  const auto put = [&](std::string_view bytes) {
    const std::size_t n = std::min(bytes.size(), buffer.size() - 1 - made);
    std::memcpy(buffer.data() + made, bytes.data(), n);
    made += n;
  };
  const Split s = split(format);
  put(s.head);
  if (s.tail != nullptr) {
    show({name}, stdout_on_terminal(), put);
    put(s.tail);
  }
  buffer[made] = '\0';
  return made;
}

}  // namespace corvexan
