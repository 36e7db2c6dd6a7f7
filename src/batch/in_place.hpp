// --in-place: the result takes the input's name and the old file is wiped.
// A thin adapter over the OS's exchange of two names; the run's placement
// takes its place once it can be given a temporary's directory and name.
#pragma once

#include <string>

#include "os/os.hpp"

namespace corvexan::batch {

struct InPlaceFiles {
  const os::Directory& dir;        // the input's directory, where the temporary is too
  const char* name;                // the input's name
  os::File& input;                 // the input, open for update
  const os::FileStatus& before;    // the input as the pass found it
  const os::AccessList& access;    // its access list
  os::File& temp;                  // the complete result
  const char* temp_name;           // its name in `dir`
  os::FileIdentity temp_identity;  // and which file it is
};

struct InPlaceOutcome {
  enum class Kind {
    placed,       // the input's name holds the result; the old file is wiped and gone
    unsupported,  // the file system cannot exchange names: nothing changed
    changed,      // the input or the temporary changed or moved: nothing changed
    failed        // a step failed before anything changed (reason says which)
  };
  Kind kind = Kind::failed;
  std::string reason;
  std::string note;  // for placed: what did not go as it should (the wipe, say)
};

// With the result complete in `temp`: syncs it, checks that the input is as
// the pass found it, exchanges the two names, checks again (exchanging back
// if anything moved), gives the result the input's mode, access list and
// time, syncs, then wipes the old file with '0' bytes and removes its name.
InPlaceOutcome replace_in_place(const InPlaceFiles& files);

}  // namespace corvexan::batch
