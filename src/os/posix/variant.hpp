// The few calls where Linux offers more than plain POSIX. linux.cpp uses them;
// generic.cpp, for the portable build, keeps to POSIX.
#pragma once

#include <fcntl.h>

#include <cstdint>

#include "os/os.hpp"

namespace corvexan::os::variant {

// How a directory is opened to reach the names in it: on Linux without read
// permission on it (O_PATH), as the path itself needs none.
#if defined(CORVEXAN_LINUX_VARIANT)
inline constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
inline constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Creates an unnamed file in directory `dir`, locks it, then gives it `name`
// there. False when the file system has no unnamed files (the caller then
// creates by name); otherwise `result` says how it went.
bool create_unnamed_locked(int dir, const char* name, File& out, Created& result);

// The kernel's own rename that refuses an existing destination.
Renamed rename_noreplace(int from_dir, const char* from, int to_dir, const char* to);

// The kernel's own exchange of two names.
Renamed exchange(int a_dir, const char* a, int b_dir, const char* b);

// The mount id of the open file (statx's STATX_MNT_ID); false where none
// is to be had.
bool mount_id(int fd, std::uint64_t& out);

// See os::replaced_file_stays_open.
bool replaced_file_stays_open(int dir, std::span<char> scratch);

// Beyond RLIMIT_CORE: no dump through a piped core pattern, and no access to
// the process's memory for other processes of the same user.
bool make_undumpable();

// Removes an access list the new file took from its directory's default one,
// so that it is private to its owner by its permission bits alone. True when
// it has none now; plain POSIX cannot tell, and does nothing.
bool drop_inherited_access(int fd);

// Cores in the process's affinity mask, or 0 when it cannot be had.
unsigned affinity_cores();

}  // namespace corvexan::os::variant
