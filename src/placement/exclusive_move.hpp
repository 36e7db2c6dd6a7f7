// Moves whatever `from` in `dir` holds to `to` without ever replacing a file
// at `to` or removing one at `from`: a rename that refuses an existing name,
// else (a file system without one) an exclusive creation at `to`, checked to
// be the run's own just before the rename over it. Never a link and an
// unlink, which would remove a file put at `from` between the two. `held` is
// the open file at `from`, where the OS renames through it. False, with the
// names as they were and `why` (name_exists when `to` was taken), when it
// could not.
#pragma once

#include "os/os.hpp"

namespace corvexan {

bool move_exclusive(const os::Directory& dir, const char* from, const os::File& held,
                    const char* to, os::Failure& why);

}  // namespace corvexan
