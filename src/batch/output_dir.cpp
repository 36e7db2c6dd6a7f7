#include "batch/output_dir.hpp"

#include <vector>

namespace corvexan::batch {
namespace {

// The components of `path` after its first `from` bytes, empty ones and "."
// left out.
std::vector<std::string> components_after(const std::string& path, std::size_t from) {
  std::vector<std::string> parts;
  std::size_t at = from;
  while (at < path.size()) {
    std::size_t end = at;
    while (end < path.size() && !os::is_path_separator(path[end])) ++end;
    if (end > at && path.compare(at, end - at, ".") != 0)
      parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// The longest leading part of `path` (at a separator, or its root) that
// opens as a directory, and how many bytes of the path it covers.
os::Directory deepest_existing(const std::string& path, std::size_t& covered) {
  const std::size_t root = os::path_root_length(path);
  std::size_t end = path.size();
  for (;;) {
    const std::string prefix = path.substr(0, end);
    os::Directory dir = os::open_listable_directory(nullptr, prefix.empty() ? "." : prefix.c_str());
    if (dir || end <= root) {
      covered = end;
      return dir;
    }
    const os::Failure why = os::last_failure();
    if (why.kind != os::Failure::Kind::no_such_file) return {};
    // Up one: back over the last component and the separators before it.
    while (end > root && !os::is_path_separator(path[end - 1])) --end;
    while (end > root && os::is_path_separator(path[end - 1])) --end;
  }
}

}  // namespace

OutputDirectory open_output_directory(const std::string& path, bool make) {
  OutputDirectory out;
  std::size_t covered = 0;
  os::Directory dir = deepest_existing(path, covered);
  if (!dir) return out;
  const std::vector<std::string> parts = components_after(path, covered);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!make) {
      out.missing = true;
      return out;
    }
    const bool last = i + 1 == parts.size();
    bool made = false;
    if (!(last ? os::make_private_directory(dir, parts[i].c_str(), made)
               : os::make_directory(dir, parts[i].c_str()))) {
      return out;
    }
    out.made = made;
    dir = os::open_listable_directory(&dir, parts[i].c_str());
    if (!dir) return out;
  }
  out.dir = std::move(dir);
  return out;
}

}  // namespace corvexan::batch
