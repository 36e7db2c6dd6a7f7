// What the POSIX implementation's files share.
#pragma once

#include <sys/types.h>

namespace corvexan::os::posix {

// A file the run creates is readable by its owner only while it is written.
inline constexpr mode_t kPrivateMode = 0600;

}  // namespace corvexan::os::posix
