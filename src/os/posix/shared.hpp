// What the POSIX implementation's files share.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "os/os.hpp"

namespace corvexan::os::posix {

// os::kPrivateMode in the type the POSIX calls take.
inline constexpr mode_t kPrivateMode = static_cast<mode_t>(os::kPrivateMode);

// A FileStatus from what stat gave.
void fill_status(const struct stat& st, FileStatus& out);

}  // namespace corvexan::os::posix
