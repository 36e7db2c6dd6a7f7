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
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at && path.compare(at, end - at, ".") != 0)
      parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// The longest leading part of `path` (at a '/') that opens as a directory,
// and how many bytes of the path it covers.
os::Directory deepest_existing(const std::string& path, std::size_t& covered) {
  std::size_t end = path.size();
  for (;;) {
    const std::string prefix = path.substr(0, end);
    const char* name = prefix.empty() ? (path.starts_with('/') ? "/" : ".") : prefix.c_str();
    os::Directory dir = os::open_listable_directory(nullptr, name);
    if (dir || prefix.empty()) {
      covered = end;
      return dir;
    }
    const os::Failure why = os::last_failure();
    if (why.kind != os::Failure::Kind::no_such_file) return {};
    const std::size_t slash = path.rfind('/', end - 1);
    end = slash == std::string::npos ? 0 : slash;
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
