#include "batch/leftovers.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

namespace corvexan::batch {
namespace {

constexpr std::string_view kPrefix = ".corvexan-batch-";
constexpr std::string_view kSuffix = ".tmp";

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Overwrites the open file with '0' characters, as the wipe of an input does.
bool overwrite(const os::File& file, std::int64_t size) {
  std::array<std::uint8_t, 4096> zeros{};
  zeros.fill('0');
  for (std::int64_t at = 0; at < size;) {
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(size - at, static_cast<std::int64_t>(zeros.size())));
    const std::int64_t wrote = os::write_at(file, std::span(zeros).first(n), at);
    if (wrote <= 0) return false;
    at += wrote;
  }
  return os::sync(file);
}

}  // namespace

std::optional<std::uint32_t> temporary_pid(const char* name) {
  const std::string_view n(name);
  if (!n.starts_with(kPrefix) || !n.ends_with(kSuffix)) return std::nullopt;
  const std::string_view middle =
      n.substr(kPrefix.size(), n.size() - kPrefix.size() - kSuffix.size());
  const std::size_t dash = middle.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid = middle.substr(0, dash);
  if (!all_digits(pid) || !all_digits(middle.substr(dash + 1))) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  if (ec != std::errc() || end != pid.data() + pid.size()) return std::nullopt;
  return value;
}

TemporaryKind temporary_kind(const char* name, const os::FileStatus& st) {
  const auto pid = temporary_pid(name);
  // Another user's file of that name is theirs: an ordinary input.
  if (!pid || st.owner != os::effective_user()) return TemporaryKind::input;
  return os::process_runs(*pid) ? TemporaryKind::live : TemporaryKind::dead;
}

std::string clear_leftover(const os::Directory& dir, const char* name, const os::FileStatus& st) {
  std::array<char, 8192> scratch{};
  if (!os::replaced_file_stays_open(dir, scratch)) {
    return "it was kept: on this file system it may hold the only copy of a file whose run was "
           "killed; look at it, then remove it";
  }
  os::File file = os::open_for_update(dir, name, false);
  os::FileStatus now;
  if (!file || !os::status_of(file, now) || now.identity != st.identity || now.links != 1) {
    return "it could not be wiped: remove it";
  }
  if (!overwrite(file, now.version.size) || !os::delete_open_file(dir, name, file)) {
    return std::string("it could not be wiped: ") + os::last_failure().text.data() + "; remove it";
  }
  return "it was wiped and removed, as it may hold plain text";
}

}  // namespace corvexan::batch
