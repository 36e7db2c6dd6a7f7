// Overwriting a file's contents in place before it is deleted.
#pragma once

#include "os/os.hpp"

namespace corvexan {

// Writes the character '0' over every byte of the open file and syncs it;
// false when a write came up short or failed, or the sync failed.
bool wipe_with_zero_characters(const os::File& file);

}  // namespace corvexan
