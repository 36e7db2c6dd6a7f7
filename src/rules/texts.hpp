// The texts the page shows as the command line prints them, byte for byte:
// shared here so that neither front end reaches into the other.
#pragma once

namespace corvexan::texts {

// The pass phrase has more than 8 bytes; the run goes on with the first 8.
inline constexpr char kLongKey[] = "\nONLY first *8* characters of key used!!!\n";

// Encryption of a file the length field cannot announce; %s: the file.
inline constexpr char kTooLarge[] =
    "\nFile %s too large: at most 2147483647 bytes can be encoded\n";

// %s: the file argument, whose last part is dots only.
inline constexpr char kRenameReasonNoName[] =
    "No name for the result can be made from %s: its last part is dots only.\n";

}  // namespace corvexan::texts
