// Gives the finished temporary file its final name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "driver/run_files.hpp"

namespace corvexan {

// The fixed name of the temporary file, in the current directory.
inline constexpr const char* kTempFileName = "tempfile.$$$";

// 1 when the input is to be replaced by the result ("w" in the mode).
extern int overwrite;

// The result's name beside the input: the directory part is kept, and the
// last component is cut at its first '.' after any leading dots, followed by
// ".enc" (in_or_out == 1) or ".dec". Empty when no name is left.
std::optional<std::string> derived_name(std::string_view file, int in_or_out);

// Gives the result the input's owner (and, with overwrite, syncs it) through
// its descriptor; the permission bits and access list follow once it has its
// final name. With overwrite: exchanges the result and the input's name where
// the file system can, then wipes the old input with '0' characters through
// its descriptor and removes it from tempfile.$$$; elsewhere wipes the input,
// deletes it and renames the temporary file to its name. Otherwise renames it
// to the derived name. Nothing is wiped, deleted or renamed once either name
// refers to another file than the run's own, or the input changed during the
// run. Interrupts wait until it is over. Failures print their messages (a
// failed rename with its reason) and end the run.
void swap_files_and_clean_up(const char* file, int in_or_out, RunFiles& files);

}  // namespace corvexan
