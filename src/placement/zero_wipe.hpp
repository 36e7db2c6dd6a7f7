// Overwriting a file's contents in place before it is deleted.
#pragma once

#include <cstdint>

#include "os/os.hpp"

namespace corvexan {

// Writes the character '0' over the first `size` bytes of the open file (the
// bytes it had when it was read) and syncs it; false when a write came up
// short or failed, or the sync failed.
bool wipe_with_zero_characters(const os::File& file, std::int64_t size);

// The same with zero bytes, for a result that is not to be kept.
bool wipe_with_zero_bytes(const os::File& file, std::int64_t size);

}  // namespace corvexan
