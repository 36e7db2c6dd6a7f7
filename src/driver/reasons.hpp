// The line that says why, after the messages of a rename or a creation of
// tempfile.$$$ that failed.
#pragma once

#include <string>

#include "os/os.hpp"

namespace corvexan {

// After the rename message: the name is taken, on another file system, too
// long, or the system's reason. `destination` is the name the result was to
// take.
void print_rename_reason(const os::Failure& why, const std::string& destination);

// After "Error opening temporary file", when the name was free.
void print_creation_reason(const os::Failure& why);

}  // namespace corvexan
