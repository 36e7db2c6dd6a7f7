#include "batch/naming.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "rules/naming.hpp"

namespace corvexan::batch {
namespace {

constexpr std::string_view kSuffix = ".enc";

// The length of the UTF-8 sequence at the front of `s`, or 0 when it is not
// well formed (overlong forms and surrogates included).
std::size_t utf8_sequence(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n = 0;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF)
    n = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF)
    n = 3;
  else if (b0 >= 0xF0 && b0 <= 0xF4)
    n = 4;
  else
    return 0;
  // Keeps the reads of s[i] and s[1] below inside a sequence cut off by the end of the text.
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
  }
  const auto b1 = static_cast<unsigned char>(s[1]);
  // The second byte has a narrower range after these four: ED A0 80 would be the surrogate U+D800,
  // and F4 90 80 80 lies past U+10FFFF.
  if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F) || (b0 == 0xF0 && b1 < 0x90) ||
      (b0 == 0xF4 && b1 > 0x8F)) {
    return 0;
  }
  return n;
}

std::string hex_escape(unsigned char c, const char* format) {
  std::array<char, 8> buf{};
  (void)std::snprintf(buf.data(), buf.size(), format, c);
  return buf.data();
}

}  // namespace

ResultName result_name(std::string_view component, Command command, bool suffix) {
  const Direction direction = direction_of(command);
  if (!suffix) {
    const auto derived = derived_component(component, direction);
    if (!derived) return {std::nullopt, "no name for its result: its name is dots only", {}};
    return {std::string(derived->stem) + std::string(derived->suffix), {}, {}};
  }
  if (command == Command::encrypt) return {std::string(component) + std::string(kSuffix), {}, {}};
  if (!component.ends_with(kSuffix) || component.size() == kSuffix.size()) {
    std::string name = std::string(component) + ".dec";
    std::string note = "its name does not end in .enc, so its result is named " + name;
    return {std::move(name), {}, std::move(note)};
  }
  return {std::string(component.substr(0, component.size() - kSuffix.size())), {}, {}};
}

std::string shown_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    const auto c = static_cast<unsigned char>(name[0]);
    const std::size_t n = utf8_sequence(name);
    if (c == '\\') {
      out += "\\\\";
    } else if (n == 0 || c < 0x20 || c == 0x7F) {
      out += hex_escape(c, "\\x%02X");
    } else if (n > 1 && static_cast<unsigned char>(name[1]) < 0xA0 && c == 0xC2) {
      out += hex_escape(c, "\\x%02X");  // a C1 control character
      out += hex_escape(static_cast<unsigned char>(name[1]), "\\x%02X");
    } else {
      out.append(name.substr(0, n));
      name.remove_prefix(n);
      continue;
    }
    // A C1 control wrote both its bytes, so C2 9B becomes \xC2\x9B and both are skipped; a lone C2
    // has n == 0 and skips one.
    name.remove_prefix(c == 0xC2 && n == 2 ? 2 : 1);
  }
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    const std::size_t n = utf8_sequence(text);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
    } else if (c < 0x20 || c == 0x7F) {
      out += hex_escape(c, "\\u%04X");
    } else {
      out.append(text.substr(0, n));
      text.remove_prefix(n);
      continue;
    }
    text.remove_prefix(1);
  }
  return out + "\"";
}

bool valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = utf8_sequence(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

std::string json_name_member(std::string_view key, std::string_view name) {
  std::string out(1, '"');
  out.append(key).append("\":").append(json_string(name));
  if (!valid_utf8(name)) {
    out.append(",\"").append(key).append("_bytes\":\"").append(base64(name)).append("\"");
  }
  return out;
}

std::uint64_t name_hash(std::string_view name) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : name) {
    // Without the cast, bytes from 0x80 up would sign-extend where char is signed and change the
    // hash.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace corvexan::batch
