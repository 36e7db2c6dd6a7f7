// A copy of a file the run holds open, written where its name lost it: a
// result moved or replaced away, or an old file someone wrote to.
#pragma once

#include "placement/place_result.hpp"

namespace corvexan {

// "tempfile.NNN", NUL-terminated.
using NumberedName = std::array<char, 16>;

// The numbered names run from tempfile.001 to this.
inline constexpr int kMaxNumbered = 999;

// "tempfile.NNN" for `n` from 1 to kMaxNumbered.
void number_name(int n, NumberedName& name);

// Creates the first free tempfile.001 to tempfile.999 in `dir` exclusively
// (readable by its owner only, locked) and names it in `name`: ok,
// name_taken when every one is taken, or failed.
os::Created create_numbered(const os::Directory& dir, NumberedName& name, os::File& out);

// Copies `from`, which must still be `expected` (size and modification
// time), into the first free tempfile.NNN it creates exclusively in `first`
// (readable by its owner only), else in `second`; synced and read back
// against `from`, through `memory` (the call's working memory, which the
// caller wipes). A copy that cannot be written whole is zeroed and removed.
Rescue rescue_copy(const os::File& from, const os::FileVersion& expected,
                   const os::Directory& first, const os::Directory& second,
                   std::span<std::uint8_t> memory);

}  // namespace corvexan
