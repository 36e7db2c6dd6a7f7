/*
 * Reduces each exclude pattern to a glob and two flags once, so that testing a path only has to
 * pick the whole path or its last component and stop at the first match. Separately, a list of
 * names is read whole into memory, then split and appended to the request's paths. That step
 * changes the request, so it has to run before the paths are walked.
 */
#include "batch/selection.hpp"

#include <array>
#include <cstring>

#include "os/os.hpp"

namespace corvexan::batch {

Exclusions::Exclusions(const std::vector<std::string>& patterns) {
  for (std::string_view p : patterns) {
    Pattern pattern;
    if (p.size() > 1 && p.ends_with('/')) {
      pattern.directories_only = true;
      p.remove_suffix(1);
    }
    if (p.starts_with('/')) {
      pattern.whole_path = true;
      p.remove_prefix(1);
    }
    pattern.whole_path = pattern.whole_path || p.find('/') != std::string_view::npos;
    pattern.glob = std::string(p);
    patterns_.push_back(std::move(pattern));
  }
}

bool Exclusions::excludes(std::string_view relative, bool directory) const {
  if (patterns_.empty()) return false;
  // Owned copies, because the glob call takes NUL-terminated strings and a view need not end in
  // one.
  const std::string whole(relative);
  const auto slash = relative.rfind('/');
  const std::string last(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  for (const Pattern& p : patterns_) {
    if (p.directories_only && !directory) continue;
    const std::string& subject = p.whole_path ? whole : last;
    if (os::glob_matches(p.glob.c_str(), subject.c_str(), p.whole_path)) {
      return true;
    }
  }
  return false;
}

namespace {

// Every byte `read` gives (a descriptor's or an open file's), appended to `text`.
template <typename Read>
bool read_whole(const Read& read, std::string& text) {
  std::array<std::uint8_t, 64 * 1024> buffer{};
  for (;;) {
    const std::int64_t n = read(std::span(buffer));
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
  }
}

}  // namespace

bool add_files_from(Request& request, std::string& error) {
  const std::string& from = *request.files_from;
  std::string text;
  bool read_ok = false;
  if (from == "-") {
    read_ok =
        read_whole([](std::span<std::uint8_t> data) { return os::read_descriptor(0, data); }, text);
  } else {
    const os::File file = os::open_to_read(from.c_str());
    read_ok =
        file &&
        read_whole([&file](std::span<std::uint8_t> data) { return os::read_next(file, data); },
                   text);
  }
  if (!read_ok) {
    error = "--files-from " + from + ": " + os::last_failure().text.data();
    return false;
  }
  const char end = request.null_separated ? '\0' : '\n';
  const std::size_t before = request.paths.size();
  std::size_t at = 0;
  while (at < text.size()) {
    // "a\n\nb" gives "a" and "b": the empty piece at 2 is skipped, and the last name needs no
    // terminator.
    std::size_t stop = text.find(end, at);
    if (stop == std::string::npos) stop = text.size();
    if (stop > at) request.paths.emplace_back(text, at, stop - at);
    at = stop + 1;
  }
  // An empty list is an error only if the command line gave no path either.
  if (request.paths.size() == before && before == 0) {
    error = "--files-from " + from + " names no PATH";
    return false;
  }
  return true;
}

}  // namespace corvexan::batch
