// A copy of a file the run holds open, written where its name lost it: a
// result moved or replaced away, or an old file someone wrote to.
#pragma once

#include "driver/place_result.hpp"

namespace corvexan {

// Copies `from`, which must still be `expected` (size and modification
// time), into the first free tempfile.NNN it creates exclusively in `first`
// (readable by its owner only), else in `second`; synced and read back
// against `from`. A copy that cannot be written whole is zeroed and removed.
Rescue rescue_copy(const os::File& from, const os::FileVersion& expected,
                   const os::Directory& first, const os::Directory& second);

}  // namespace corvexan
