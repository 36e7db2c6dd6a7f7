// Temporaries of a run that was killed: the only names a run of
// corvexan-batch gives its temporaries are ".corvexan-batch-PID-N.tmp", and
// in place only for the moment of the exchange or rename. One of this
// user's whose pid no longer runs is a leftover: never read as input,
// reported, and wiped by encrypt and decrypt, since it may hold plain text:
// before the exchange it is the result, after it the old file. Either way
// its input's name holds the original or the whole result, where the file
// system exchanges names or keeps a replaced file open; elsewhere a kill in
// the wipe-first order can leave the only copy in it, so it is kept.
// Returns what happened; prints nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "os/os.hpp"

namespace corvexan::batch {

// The pid in a name of the run's own pattern; nothing for any other name.
std::optional<std::uint32_t> temporary_pid(const char* name);

enum class TemporaryKind {
  input,  // not a temporary of the pattern: an ordinary file
  live,   // a running run's: left alone, and not read
  dead,   // a leftover of a run that was killed
};

// What the regular file `name` (of status `st`) is, by its name, owner and pid.
TemporaryKind temporary_kind(const char* name, const os::FileStatus& st);

// The leftover `name` in `dir` overwritten with '0' characters, synced and
// removed, where that cannot cost the only copy of a file. Returns the
// sentence the report ends with.
std::string clear_leftover(const os::Directory& dir, const char* name, const os::FileStatus& st);

}  // namespace corvexan::batch
