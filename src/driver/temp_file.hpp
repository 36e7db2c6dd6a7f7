// Creating tempfile.$$$ exclusively, already locked, and telling a live run's
// file from one left behind when the name is taken.
#pragma once

#include <optional>

#include "placement/place_result.hpp"

namespace corvexan {

// Creates and locks tempfile.$$$ in the current directory `current` and guards it against
// interrupts. An existing entry is never modified, truncated or followed: the messages say whether
// another run is writing it or it is left from an earlier one. `input` is the run's own input,
// which may itself be named tempfile.$$$. A file system that shows the new file with group or
// other bits the input lacks is refused, and the file removed.
std::optional<TempFile> create_temp_file(const os::Directory& current, const InputFile& input);

}  // namespace corvexan
