// --in-place: the result takes the input's name through the placement that
// corvexan's ew and dw use (exchange or replace first, then the wipe, each
// step checked), with the job's private temporary in the input's directory.
// Returns what happened in corvexan-batch's own words; prints nothing.
#pragma once

#include <optional>
#include <string>

#include "os/os.hpp"

namespace corvexan::batch {

struct InPlaceFiles {
  const os::Directory& dir;        // the input's directory, where the temporary is too
  const char* name;                // the input's name in it
  const std::string& display;      // its path as shown, for the names in the texts
  os::File& input;                 // the input, open for update; lent to placement
  const os::FileStatus& before;    // the input as the pass found it
  os::File& temp;                  // the complete result; lent to placement
  const char* temp_name;           // its name in `dir` (for an unnamed one, the name it
                                   // takes there only for the moment of the exchange)
  bool temp_named = true;          // false: it has no name until placement gives it one
  os::FileIdentity temp_identity;  // and which file it is
  bool encrypted = true;           // the pass encrypted (else decrypted)
};

struct InPlaceOutcome {
  bool placed = false;  // the input's name holds the result
  std::string reason;   // why not, with where every copy is
  std::string note;     // for placed: what did not go as it should
  // Not placed, and the input is no longer as the pass read it (or no longer
  // has its name): the temporary may hold the only copy and is kept.
  bool keep_temporary = false;
  bool disk_full = false;  // not placed because the file system is full (or the quota reached)
};

// With the result complete in `temp`: gives it the input's modification time
// (the checks that the input is as read follow in placement, so a file
// changed meanwhile keeps its own), then places it with overwrite: the owner,
// the sync, the checks of both names, the exchange (or the replacement, or
// the wipe first), mode and access list, the wipe with '0' characters and the
// rescue into tempfile.NNN of any result a name lost. The files are given
// back to the caller afterwards.
InPlaceOutcome replace_in_place(const InPlaceFiles& files);

// Whether the system's failure code `code` means a full file system or quota.
bool no_space(unsigned long code);

// What the up-front checks of --in-place are given: the input, open for
// update, lent to them.
struct InPlaceCheck {
  const os::Directory& dir;      // the input's directory, where its temporary will be
  const char* name;              // the input's name in it
  os::File& input;               // lent, and given back
  const os::FileStatus& status;  // the input as opened
  bool encrypted = true;
  const char* not_whole = "";  // decryption: why it is not a whole container, if it is not
};

// Placement's up-front refusals for --in-place, made before anything is
// created (every one corvexan ew and dw make, the rename probe too), in
// corvexan-batch's words; empty when the file may go ahead. Takes the
// input's lock, which it keeps.
std::optional<std::string> refuse_in_place(const InPlaceCheck& check);

}  // namespace corvexan::batch
