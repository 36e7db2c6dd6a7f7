// The two files of a run, held open and locked from opening until placement
// is over, with what placement needs to know about them.
#pragma once

#include <cstdint>

#include "os/os.hpp"

namespace corvexan {

struct InputFile {
  os::File fd;            // opened for update; the wipe writes through it
  os::FileIdentity file;  // the open file itself
  os::FileIdentity name;  // what the file argument referred to at opening (not followed)
  os::FileKind name_kind = os::FileKind::other;  // of the name itself, not followed
  os::FileVersion version;      // size and modification time at opening; the pass starts from it
  std::uint64_t links = 1;      // names of the open file
  std::uint32_t mode = 0;       // permission bits the result takes
  std::uint32_t full_mode = 0;  // with set-id and sticky bits, to restore on the input
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  os::AccessList access;  // taken at opening, before placement touches the file
};

struct TempFile {
  os::File fd;
  os::FileIdentity identity;
  os::FileVersion left;  // size and modification time as the pass left them
};

// Every name the run uses is reached through the two directories opened at
// its start, never through a path resolved again.
struct RunFiles {
  os::Directory input_dir;  // the file argument's directory part
  os::Directory current;    // the current directory, which holds tempfile.$$$
  // The file argument's last component, in input_dir: a view into the
  // argument itself, so no run needs the heap for it.
  const char* input_name = "";
  InputFile input;
  TempFile temp;
};

}  // namespace corvexan
