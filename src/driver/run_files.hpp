// The two files of a run, held open and locked from opening until placement
// is over, with what placement needs to know about them.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "driver/identity.hpp"
#include "driver/unique_fd.hpp"

namespace corvexan {

struct InputFile {
  UniqueFd fd;            // opened for update; the wipe writes through it
  FileIdentity file;      // the open file itself
  FileIdentity name;      // what the file argument referred to at opening (not followed)
  FileVersion version;    // size and modification time at opening
  std::int64_t size = 0;  // the size the pass starts from
  mode_t mode = 0;        // permission bits the result takes
  uid_t owner = 0;
  gid_t group = 0;
};

struct TempFile {
  UniqueFd fd;
  FileIdentity identity;
};

struct RunFiles {
  InputFile input;
  TempFile temp;
};

}  // namespace corvexan
