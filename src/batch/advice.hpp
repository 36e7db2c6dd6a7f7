// The reasons given for files a run refuses, worded to say what to do.
#pragma once

#include <cstdint>
#include <string>

#include "container/layout.hpp"
#include "os/os.hpp"

namespace corvexan::batch {

// Why decrypt refuses a file of `size` bytes that is not a whole container:
// "not a container" for what is plainly none (a plain file in a mixed tree
// reads as a length field far beyond its size), else the form it has.
std::string not_decryptable(const ContainerVerdict& verdict, std::int64_t size);

// What --in-place needs and where to turn instead, for a file the run may not
// write or remove.
extern const char kInPlaceNeeds[];

// Why the input could not be opened, by `why`; with --in-place a refused
// write says what in place needs.
std::string cannot_open(const os::Failure& why, bool in_place);

}  // namespace corvexan::batch
