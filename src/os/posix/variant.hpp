// The few calls where Linux offers more than plain POSIX. linux.cpp uses them;
// generic.cpp, for the portable build, keeps to POSIX.
#pragma once

#include "os/os.hpp"

namespace corvexan::os::variant {

// Creates an unnamed file in the current directory, locks it, then gives it
// `name`. False when the file system has no unnamed files (the caller then
// creates by name); otherwise `result` says how it went.
bool create_unnamed_locked(const char* name, File& out, Created& result);

enum class Renamed { done, refused, unsupported };

// The kernel's own rename that refuses an existing destination.
Renamed rename_noreplace(const char* from, const char* to);

// Beyond RLIMIT_CORE: no dump through a piped core pattern, and no access to
// the process's memory for other processes of the same user.
bool make_undumpable();

// Removes an access list the new file took from its directory's default one,
// so that it is private to its owner by its permission bits alone. True when
// it has none now; plain POSIX cannot tell, and does nothing.
bool drop_inherited_access(int fd);

// A directory opened only to look at it and at names in it: Linux needs no
// read permission for that (O_PATH); plain POSIX opens it for reading.
File open_directory(const char* name);

// Cores in the process's affinity mask, or 0 when it cannot be had.
unsigned affinity_cores();

}  // namespace corvexan::os::variant
