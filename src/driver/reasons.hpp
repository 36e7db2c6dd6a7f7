// The line that says why, after the messages of an input that could not be
// opened, or of a rename or a creation of tempfile.$$$ that failed.
#pragma once

#include <initializer_list>
#include <string_view>

#include "os/os.hpp"

namespace corvexan {

// After the rename message: the name is taken, on another file system, too
// long, or the system's reason. `destination` is the name the result was to
// take, in parts printed one after another (no string is built).
void print_rename_reason(const os::Failure& why,
                         std::initializer_list<std::string_view> destination);

// A message with one "%s", filled with the parts one after another.
void print_with_parts(const char* message, std::initializer_list<std::string_view> parts);

// After "Error opening temporary file", when the name was free.
void print_creation_reason(const os::Failure& why);

// Why the input was refused with "Error opening File".
struct InputRefusal {
  enum class Kind {
    failed,        // a call failed: `why` says why
    directory,     // opened, and a directory
    not_regular,   // opened, and a FIFO, a device or a socket
    not_writable,  // opened, and without any write permission (root opens it)
    replaced       // its name referred to another file once it was open
  };
  Kind kind = Kind::failed;
  os::Failure why;
};

// After "Error opening File": no such file, a directory or another kind of
// file, no permission to open it for update, a read-only file system, or the
// system's reason.
void print_open_reason(const InputRefusal& refusal);

}  // namespace corvexan
