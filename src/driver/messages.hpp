// Every text the program prints, in one place, each named for when it is
// printed. The texts are part of the interface: scripts read them, so they
// stay byte for byte as they are. The progress dots are printed where they
// are counted, in the passes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

#include "rules/texts.hpp"

namespace corvexan::messages {

// Usage text A: not exactly three arguments. Printed line by line.
inline constexpr std::array kUsageWrongArgumentCount = {
    "Corvexan v1.0 by Halvorick\n\n\n",
    "\nUsage: corvexan <filename.ext> [e|d[w]] <key>\n",
    "          e=encode   d=decode   w=overwrite file\n",
};

// Usage text B: the mode letter is neither 'e' nor 'd'.
inline constexpr std::array kUsageWrongMode = {
    "Corvexan v1.0 by Halvorick\n\n\n",
    "\nUsage: corvexan filename.ext [e|d[w]] key\n",
    "\t\te=encrypt d=decrypt w=overwrite file\n",
};

// The lines both usage texts end with; the example's last line has no newline.
inline constexpr std::array kUsageExamples = {
    " Examples: corvexan file.ext ew quilt  --  This encyphers file.ext with quilt\n",
    "                            and overwrites file.ext with the encyphered copy.\n",
    "           corvexan file.ext d quilt  --  This decyphers a file that has been\n",
    "                            encyphered with quilt and outputs to file.dec.",
    "       NOTE: Key must be no longer than 8 characters long!!!\n",
};

// The pass phrase has more than 8 bytes; the run goes on with the first 8.
using texts::kLongKey;

// %s: the file argument. The input is missing, not a regular file, read-only,
// or was replaced while it was opened.
inline constexpr char kOpenInputFailed[] = "\nError opening File %s\n";

// ... after kOpenInputFailed: why.
inline constexpr char kOpenReasonMissing[] = "There is no such file.\n";
inline constexpr char kOpenReasonDirectory[] = "It is a directory, not a file.\n";
inline constexpr char kOpenReasonNotRegular[] =
    "It is not a regular file (a FIFO or a device, say).\n";
inline constexpr char kOpenReasonNotWritable[] =
    "This run may not open it for update, which e and d need: the input must be writable.\n";
inline constexpr char kOpenReasonReadOnlyFileSystem[] =
    "It is on a read-only file system, and e and d open the input for update.\n";
inline constexpr char kOpenReasonReplaced[] =
    "Its name was given to another file while it was being opened.\n";
// %s: the system's own words.
inline constexpr char kOpenReasonSystem[] = "The system's reason: %s\n";

// Overwrite mode refuses a name that is a symbolic link.
inline constexpr char kOverwriteSymlink[] =
    "\nFile %s is a symbolic link: overwrite mode needs the file itself\n";

// Overwrite mode refuses a file with other hard links.
inline constexpr char kOverwriteHardLinks[] =
    "\nFile %s has other hard links: overwrite mode would wipe them too\n";

// Overwrite mode: the input's directory does not let this run remove the
// input, so the wipe would leave it in place holding '0's.
inline constexpr char kOverwriteNotRemovable[] =
    "\nFile %s cannot be removed by this run, so overwrite mode would leave it wiped\n";

// Overwrite mode: tempfile.$$$ in the current directory could not take the
// input's name on another file system.
inline constexpr char kOverwriteOtherFileSystem[] =
    "\nFile %s is on another file system than the current directory, so its result could not "
    "take its name; run overwrite mode from the file's own directory\n";

// Another run holds the input's lock.
inline constexpr char kInputBusy[] = "\nFile %s is being processed by another run\n";

// Encryption of a file the length field cannot announce.
using texts::kTooLarge;

// "dw" on a file that cannot be a whole container.
inline constexpr char kNotWholeContainer[] =
    "\nFile %s is not a complete container, so it was not overwritten; d decrypts it to a new "
    "file\n";

// tempfile.$$$ cannot be created or opened.
inline constexpr char kOpenTempFailed[] = "\nError opening temporary file\n";

// ... after kOpenTempFailed: a live run holds the existing tempfile.$$$.
inline constexpr char kTempHeldByRun[] =
    "Another run is writing tempfile.$$$ in this directory; try again when it has finished.\n";

// ... after kOpenTempFailed: tempfile.$$$ exists and no run holds it.
inline constexpr char kTempLeftBehind[] =
    "tempfile.$$$ is left from an earlier run and may hold its only result: rename it to keep it, "
    "or delete it, then try again.\n";

// ... after kOpenTempFailed, when the name is free: why it could not be made.
inline constexpr char kTempReasonNotPermitted[] =
    "The current directory is not writable by this run.\n";
// %s: the system's own words.
inline constexpr char kTempReasonSystem[] = "The system's reason: %s\n";

// ... after kOpenTempFailed: the current directory's file system shows the
// new file with more permission bits than the input has (it keeps none).
inline constexpr char kTempReasonNotPrivate[] =
    "The current directory's file system keeps no permission bits, so tempfile.$$$ would be "
    "readable by more users than the input.\n";

// ... after kOpenTempFailed: the name was taken, but nothing was there when
// the run looked, twice over.
inline constexpr char kTempKeepsVanishing[] =
    "Another process keeps making and removing tempfile.$$$ in this directory; try again.\n";

// The start of a pass; %s: the file argument, three blanks and no newline.
inline constexpr char kEncoding[] = "\nEncoding file %s   ";
inline constexpr char kDecoding[] = "\nDecoding file %s   ";

// A write of the result failed; the run ends.
inline constexpr char kWriteFailed[] = "Fatal Error writing output file!!!\n";

// A read of the input failed (not its end); the run ends.
inline constexpr char kReadFailed[] = "Fatal Error reading input file!!!\n";

// An interrupt ended the run during the pass; %s: the file argument. Written
// by the interrupt's handler, past stdout's buffer.
inline constexpr char kInterrupted[] = "\nInterrupted: %s was left as it was\n";

// Placement: the input's name or contents changed during the run.
inline constexpr char kInputChanged[] =
    "\n%s changed or was replaced during the run: it was left as it was, and the result is in "
    "tempfile.$$$\n";

// Placement: tempfile.$$$ no longer refers to the run's result; a line that
// says where the result was written again follows.
inline constexpr char kTempReplaced[] =
    "\ntempfile.$$$ was moved or replaced during the run: %s was left as it was\n";

// Without overwrite: the result's name did not refer to the result once it
// was renamed to it (another's file put at tempfile.$$$ took it, or the
// result was moved on); %s: that name. A line that says where the result was
// written again follows.
inline constexpr char kResultNotNamed[] =
    "\n%s did not hold the result once the result had taken that name\n";

// Overwrite mode: the check after the exchange failed, and the exchange back
// failed too; both files were left where the exchange put them.
inline constexpr char kNotExchangedBack[] =
    "\n%s or tempfile.$$$ changed during the run, and the exchange of their names could not be "
    "undone: each name now refers to what the other did, and both were left so\n";

// Overwrite mode: the wipe could not be written or synced.
inline constexpr char kWipeFailed[] = "\nError overwriting old file, security compromised.\n";

// Overwrite mode: the old file gained another name during the run, so it was
// not wiped (that name keeps its contents); the result has its name.
inline constexpr char kGainedHardLink[] =
    "\n%s gained another hard link during the run, so its old contents were not wiped; the "
    "result has its name\n";

// Overwrite mode, after the exchange: the old file grew during its wipe, so
// what was written to it is kept.
inline constexpr char kWrittenDuringWipe[] =
    "\n%s was written to while it was wiped, so its old file was kept in tempfile.$$$; the "
    "result has its name\n";

// Overwrite mode without the exchange: the same, with the old file still under
// its name.
inline constexpr char kWrittenDuringWipeKept[] =
    "\n%s was written to while it was wiped, so it was kept under its name; the result is in "
    "tempfile.$$$\n";

// Overwrite mode, wiping first: tempfile.$$$ no longer holds the result once
// the input was wiped; a line that says where the result is follows.
inline constexpr char kTempLostAfterWipe[] =
    "\ntempfile.$$$ was moved or replaced while %s was wiped, so the result could not take its "
    "name\n";

// Overwrite mode: the input's name did not hold the result once the result
// had taken it (moved or replaced by someone); nothing was wiped. The lines
// that say where the result (and the old file) are follow.
inline constexpr char kResultMoved[] =
    "\n%s did not hold the result once the result had taken its name, so nothing was wiped\n";

// Overwrite mode: the same, found after the old file was wiped.
inline constexpr char kResultMovedAfterWipe[] =
    "\n%s no longer held the result once the old file was wiped\n";

// ... then where the run wrote a copy of the result from its own open file;
// %s: the copy's name. Readable by its owner only.
inline constexpr char kResultRescued[] =
    "The result was written again to %s, readable by its owner only.\n";
// ... and, where the run holds the old file with no name left, where it is.
inline constexpr char kOldFileRescued[] =
    "The old file was written again to %s, readable by its owner only.\n";

// The parts joined into one NUL-terminated text.
template <std::size_t... N>
constexpr auto joined(const char (&... parts)[N]) {
  std::array<char, (N + ...) - sizeof...(N) + 1> text{};
  char* at = text.data();
  ((at = std::copy_n(parts, N - 1, at)), ...);
  return text;
}

// ... or that no copy of `what` ("result" or "old file") could be written;
// `why` follows "written".
template <std::size_t N, std::size_t M>
constexpr auto copy_not_kept(const char (&what)[N], const char (&why)[M]) {
  return joined("No copy of the ", what, " could be written", why, ", so the ", what,
                " could not be kept.\n");
}

// ... because no copy could be written anywhere.
inline constexpr auto kResultNotKept = copy_not_kept("result", " (the disk may be full)");
inline constexpr auto kOldFileNotKept = copy_not_kept("old file", "");
// ... or, in place of either, because every name for a copy was taken.
inline constexpr char kNoNameForCopy[] =
    ": tempfile.001 to tempfile.999 are all taken in both directories";
inline constexpr auto kResultNotKeptNoName = copy_not_kept("result", kNoNameForCopy);
inline constexpr auto kOldFileNotKeptNoName = copy_not_kept("old file", kNoNameForCopy);
// ... or because the file the run holds no longer holds it (the file system
// reads whatever now has the name; fusefat).
inline constexpr char kHeldFileChanged[] = ": the file the run holds no longer holds it";
inline constexpr auto kResultNotKeptChanged = copy_not_kept("result", kHeldFileChanged);
inline constexpr auto kOldFileNotKeptChanged = copy_not_kept("old file", kHeldFileChanged);
// ... or where the old file itself is, not wiped, when its name could not
// take it back; %s: its name in the input's directory.
inline constexpr char kOldFileKept[] = "The old file is in %s, as it was.\n";
// ... where the wiped old file is, when that name could not be removed.
inline constexpr char kWipedOldFileKept[] = "The wiped old file remains in %s.\n";

// Overwrite mode without the exchange: the input's name held another file
// when the run moved it aside (another program saved over it during the run);
// that file keeps the name, and nothing was wiped.
inline constexpr char kNameHeldAnother[] =
    "\n%s was replaced by another file during the run: that file keeps the name, nothing was "
    "wiped, and the result is in tempfile.$$$\n";
// ... where that file could not go back to the name; %s: where it is.
inline constexpr char kOtherFileAside[] = "That file is in %s, as the name was taken again.\n";

// Overwrite mode: the result was changed (written to or truncated) once it
// had the input's name, so the old file was not wiped.
inline constexpr char kResultChangedAfterPlacing[] =
    "\n%s was changed after the result took its name, so the old file was not wiped\n";
// ... after the exchange, where the old file is.
inline constexpr char kOldFileInTemp[] = "The old file is in tempfile.$$$, as it was.\n";

// Overwrite mode: the result was written to after the pass, before it took the
// input's name; nothing was renamed or wiped.
inline constexpr char kResultChanged[] =
    "\ntempfile.$$$ was written to after the pass: %s was left as it was, and tempfile.$$$ holds "
    "the changed result\n";

// Overwrite mode, wiping first: the same, seen once the input was wiped; the
// result was not given its name.
inline constexpr char kResultChangedAfterWipe[] =
    "\ntempfile.$$$ was written to while %s was wiped, so it was not given its name: "
    "tempfile.$$$ holds the changed result\n";

// Overwrite mode, the result renamed over the input's name: someone wrote to
// the old file while it was wiped; a line says where it was written again.
inline constexpr char kWrittenDuringWipeRescued[] =
    "\n%s was written to while it was wiped, so its old file was kept; the result has its name\n";

// Overwrite mode, where the input is wiped and removed before the result takes
// its name: the file system would not let the result be renamed over the name
// reserved for it (found on scratch files before anything was touched). The
// system's reason follows.
inline constexpr char kOverwriteNoRenameOver[] =
    "\nFile %s is on a file system that would not let its result be renamed over a name "
    "reserved for it, so overwrite mode could not give the result its name; nothing was "
    "changed\n";

// Overwrite mode on Windows: another program holds the input open without
// letting it be deleted, so its name could not be taken over.
inline constexpr char kOverwriteHeldOpen[] =
    "\nFile %s is open in another program, so overwrite mode could not give its name to the "
    "result; close it there and try again\n";

// The file system does not keep the permission bits given to the result (FAT
// over FUSE): it has the ones the mount gives every file.
inline constexpr char kModeNotKept[] =
    "\nThe file system of %s does not keep permission bits: the result has the ones it gives "
    "every file\n";

// Overwrite mode, after the exchange: the wiped old file could not be removed
// from tempfile.$$$.
inline constexpr char kWipedNotRemoved[] =
    "\nERROR removing old file <%s>: it was wiped and remains in tempfile.$$$; the result has "
    "its name\n";

// Overwrite mode without the exchange: the same from the name it was set
// aside to; a line says which.
inline constexpr char kWipedAsideNotRemoved[] =
    "\nERROR removing old file <%s>: it was wiped; the result has its name\n";

// Overwrite mode: the wiped input could not be deleted; %s: the file argument,
// then tempfile.$$$.
inline constexpr char kRemoveFailed[] = "\nERROR removing old file <%s>\n";
inline constexpr char kRemoveFailedResultKept[] = "encoded data remains in temporary file <%s>\n";

// The result could not take its name; %s: tempfile.$$$.
inline constexpr char kRenameFailed[] = "\nERROR renaming temporary file <%s>!!\n";
inline constexpr char kRenameFailedResultKept[] =
    "Data is safely processed and stored in that file.\n";
// ... when the order wiped first: the input is gone already; %s: the file argument.
inline constexpr char kRenameFailedInputWiped[] =
    "The old file %s was wiped and its name removed before this rename, so that file is the "
    "only copy.\n";

// The result took its name, but tempfile.$$$ could not be removed after the
// new link: it is left as a second name of the result.
inline constexpr char kTempSecondName[] =
    "\ntempfile.$$$ could not be removed once the result had its name: it is a second name of "
    "the result and may be deleted\n";

// ... then why; %s: the name the result was to take (the file argument in
// overwrite mode).
inline constexpr char kRenameReasonExists[] = "The name %s is taken already.\n";
inline constexpr char kRenameReasonOtherFileSystem[] =
    "%s is on another file system than the current directory.\n";
inline constexpr char kRenameReasonTooLong[] = "The name %s is too long for its file system.\n";
// %s: the file argument, whose last part is dots only.
using texts::kRenameReasonNoName;
// %s: the system's own words.
inline constexpr char kRenameReasonSystem[] = "The system's reason: %s\n";
// In place of the system's own words, when it has none for its code: %lu.
inline constexpr char kSystemReasonNumber[] = "error %lu";

// "dw": the fill after the announced length did not decrypt to zero, so the
// pass phrase was wrong (or the container damaged); nothing was overwritten.
inline constexpr char kWrongPhraseNotOverwritten[] =
    "\nFile %s did not decrypt to its zero fill with this pass phrase, so it was not overwritten; "
    "check the pass phrase, or d decrypts it to a new file\n";

// "dw", after kWrongPhraseNotOverwritten would be due: what the run wrote to
// tempfile.$$$ could not be overwritten before it was removed.
inline constexpr char kTempWipeFailed[] =
    "\nError overwriting temporary file, security compromised.\n";

// The input has an access list the result could not take; %s: the file
// argument. The result then keeps its owner's permission bits only.
inline constexpr char kAccessListNotGiven[] =
    "\nThe access list of %s could not be given to the result, so only its owner may read it\n";

}  // namespace corvexan::messages
