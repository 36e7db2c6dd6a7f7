// What a result keeps of its input: owner and group (where the run may set
// them), permission bits, access list and modification time.
#pragma once

#include <string>

#include "os/os.hpp"

namespace corvexan::batch {

// Gives `result` the input's attributes through its descriptor. Returns a
// note when the access list could not be given (the result is then readable
// by its owner alone), else empty.
std::string give_attributes(const os::File& result, const os::FileStatus& input,
                            const os::AccessList& access);

}  // namespace corvexan::batch
