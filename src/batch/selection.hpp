// Which paths a run takes: those of --files-from beside the command line's,
// less what --exclude patterns match.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "batch/request.hpp"

namespace corvexan::batch {

// The --exclude patterns of a run. A pattern with a '/' is matched against
// the whole path below the argument ('*' and '?' stay within a component), a
// pattern without one against the last component alone; a leading '/'
// anchors it at the argument, a trailing '/' keeps it to directories. An
// excluded directory is not walked.
class Exclusions {
 public:
  explicit Exclusions(const std::vector<std::string>& patterns);
  bool any() const { return !patterns_.empty(); }
  // `relative`: the path below its argument ("sub/a.txt"); a file argument's
  // is its last component.
  bool excludes(std::string_view relative, bool directory) const;

 private:
  struct Pattern {
    std::string glob;
    bool whole_path = false;
    bool directories_only = false;
  };
  std::vector<Pattern> patterns_;
};

// Appends the names read from --files-from (one a line, or NUL-terminated
// with -0; empty ones left out) to the request's paths. False with the
// reason when the list cannot be read or holds no path at all.
bool add_files_from(Request& request, std::string& error);

}  // namespace corvexan::batch
