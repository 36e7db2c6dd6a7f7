// The placement library: gives a finished temporary file its final name and
// returns what happened, for a program to print. It prints nothing and ends
// nothing; the caller holds interrupts while it runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/direction.hpp"
#include "os/os.hpp"

namespace corvexan {

// The input a placement replaces or sits beside, held open and locked from
// opening until placement is over, with what placement needs to know of it.
struct InputFile {
  os::File fd;            // opened for update; the wipe writes through it
  os::FileIdentity file;  // the open file itself
  os::FileIdentity name;  // what the name referred to at opening (not followed)
  os::FileKind name_kind = os::FileKind::other;  // of the name itself, not followed
  os::FileVersion version;      // size and modification time at opening; the pass starts from it
  std::uint64_t links = 1;      // names of the open file
  std::uint32_t mode = 0;       // permission bits the result takes
  std::uint32_t full_mode = 0;  // with set-id and sticky bits, to restore on the input
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  os::AccessList access;  // taken at opening, before placement touches the file
};

// The input as placement holds it: the open file, what it is (`file`) and
// what its name referred to when it was opened (`name`, not followed). Its
// access list is taken now, before placement touches it.
inline InputFile held_input(os::File&& fd, const os::FileStatus& file, const os::FileStatus& name) {
  InputFile input;
  input.access = os::access_list_of(fd);
  input.fd = std::move(fd);
  input.file = file.identity;
  input.name = name.identity;
  input.name_kind = name.kind;
  input.version = file.version;
  input.links = file.links;
  input.mode = file.mode;
  input.full_mode = file.full_mode;
  input.owner = file.owner;
  input.group = file.group;
  return input;
}

// The finished result, readable by its owner alone until it has its name.
struct TempFile {
  os::File fd;
  os::FileIdentity identity;
  os::FileVersion left;  // size and modification time as the pass left them
};

// The working memory a placement call is best lent (PlacementRequest::scratch).
inline constexpr std::size_t kPlacementScratchBytes = std::size_t{128} << 10;

// What one placement is asked to do, and the files it works on: one type for
// the up-front checks (preflight) and for the placement itself. Every name is
// reached through the directories opened at the run's start, never through a
// path resolved again. The caller fills it, lends it to both calls and takes
// the descriptors back afterwards.
//
// The temporary is either named (`temp_name` in `temp_dir`, as corvexan's
// tempfile.$$$ in the current directory, which must be on the input's mount
// for overwrite mode) or unnamed (`temp_named` false: a private file without
// a name in the input's directory, such as O_TMPFILE gives, which takes
// `temp_name` there only as placement begins, by a link that never replaces
// a name; `temp_dir` is then unused).
struct PlacementRequest {
  const char* file = "";  // the input's path as given: the rescues' directory part
  Direction direction = Direction::encrypt;  // names the result ".enc" or ".dec"
  bool overwrite = false;                    // the result takes the input's name
  os::Directory input_dir;                   // the input's directory
  // The input's last component in input_dir: a view into the caller's path,
  // so no run needs the heap for it.
  const char* input_name = "";
  os::Directory temp_dir;
  const char* temp_name = "";
  bool temp_named = true;
  InputFile input;
  TempFile temp;
  // Memory of the caller's that both calls may work in (the rescue's copy
  // and check, the mount table): at least 16 KiB, best kPlacementScratchBytes;
  // each call wipes what it used. Empty, or less: the call takes its own
  // from the heap, and a rescue fails where none is to be had.
  std::span<std::uint8_t> scratch;

  // Where the temporary is, or is to be named.
  const os::Directory& temp_directory() const { return temp_named ? temp_dir : input_dir; }
};

// How a placement ended. The result has its name after `placed` and, with a
// remark, after gained_hard_link, written_during_wipe, old_file_rescued,
// wiped_not_removed and result_changed_after_placing (changed by someone
// else there); after every other end it does not.
enum class PlacementEnd {
  placed,
  write_failed,               // syncing the result failed before anything was touched
  input_changed,              // the input's name or contents changed; nothing was wiped
  temp_replaced,              // the temporary name lost the result; input as it was; rescued
  result_changed,             // the result was written to after the pass; input as it was
  result_changed_after_wipe,  // the same, found once the input was wiped; not renamed
  not_exchanged_back,         // the check after the exchange failed, and so did the exchange back
  gained_hard_link,           // the old file gained a name; not wiped; the result is placed
  written_during_wipe,        // exchange: the grown old file is kept at the temporary name
  written_during_wipe_kept,   // wipe first: the grown old file keeps its name
  old_file_rescued,           // replace first: the grown old file was written to a rescue
  wiped_not_removed,          // the wiped old file keeps the temporary name (exchange) or
                              // its aside name (`old_kept`)
  remove_failed,              // wipe first: the wiped input's name could not be removed; it
                              // went back under its own
  rename_failed,              // the result stays at the temporary name; `why` says why
  no_name,                    // no name can be derived from the file argument
  result_moved,               // the input's name lost the result before any wipe; rescued
  result_moved_after_wipe,    // the input's name lost the result after the wipe; rescued
  temp_lost_during_wipe,      // the temporary name lost the result while the input was wiped
  result_not_named,           // without overwrite: the derived name lost the result; rescued
  temp_not_named,             // an unnamed temporary could not take `destination`: `why`; the
                              // input as it was, the result only in the caller's descriptor
  name_held_another,          // the input's name held another's file when it was set aside: that
                              // file went back (or is at `set_aside`); nothing was wiped; the
                              // result is at the temporary name
  result_changed_after_placing,  // the result changed once it had the input's name: the old
                                 // file was not wiped (at the temporary name, or `old_kept`)
};

// Said on the way, before the end; in the order they happened.
enum class PlacementNotice {
  wipe_failed,            // a write or the sync of the wipe failed
  temp_second_name,       // the temporary name stayed as a second name of the result
  access_list_not_given,  // the result has its owner's permission bits only
  mode_not_kept,          // the file system gives the result more than the input's mode
};

// A copy the run wrote from a file it held open, where a name had lost it.
struct Rescue {
  // no_free_name: every tempfile.001 to tempfile.999 was taken in both
  // directories; changed: the file the run holds no longer held what was to
  // be copied (a file system that reads through a descriptor whatever has
  // the name it was opened by, fusefat's, after another file took the name).
  enum class State { none, written, failed, no_free_name, changed };
  State state = State::none;
  bool in_input_dir = false;    // else in the temporary's directory
  std::array<char, 16> name{};  // "tempfile.NNN", NUL-terminated
};

struct PlacementOutcome {
  PlacementEnd end = PlacementEnd::placed;
  std::array<PlacementNotice, 4> notices{};
  std::size_t notice_count = 0;
  os::Failure why;                                // rename_failed: the system's word
  std::array<std::string_view, 3> destination{};  // rename_failed, result_not_named: in parts
  Rescue result_rescue;                           // every end that lost the result's name
  Rescue old_rescue;                              // result_moved, old_file_rescued
  // Without the exchange, the old file itself where it could not go back to
  // its name or was not wiped: under a tempfile.NNN in the input's directory.
  Rescue old_kept;
  Rescue set_aside;             // name_held_another: the other's file, where it could not go back
  bool old_file_wiped = false;  // the old file was wiped and lost its name before the end

  void notice(PlacementNotice n) {
    if (notice_count < notices.size()) notices[notice_count++] = n;
  }
};

// Notes the result's size and modification time once the pass has closed it,
// so placement can tell a result written to since. Without it, placement
// notes them when it starts.
void record_pass_result(PlacementRequest& request);

// Gives the result the input's owner (and, with overwrite, syncs it) through
// its descriptor; the permission bits and access list follow once it has its
// final name. Without overwrite: renames it (links an unnamed one) to the
// derived name, never over an existing file. With overwrite: by an exchange
// of the two names where the file system has one, checked afterwards and
// undone if either name held something else. Elsewhere the input's name is
// first set aside to a free tempfile.NNN by an operation that never replaces
// a name, and checked by the held descriptor to have been the input (another
// program's file saved there meanwhile goes back, and nothing is wiped); the
// result takes the freed name by an operation that refuses an existing one,
// before the wipe where the file system keeps a replaced file open
// (os::replaced_file_stays_open), after it elsewhere. The old file is wiped
// with '0's through the run's descriptor while only the aside name leads to
// it, then that name goes. Just before any wipe, the result is checked to be
// as the pass and placement left it; changed, the old file is kept. Wherever
// the run finds that a name lost the result, the result is written again
// from the run's descriptor into the first free tempfile.NNN. The caller
// holds interrupts meanwhile.
PlacementOutcome place_result(PlacementRequest& request);

// Every refusal made before anything is touched, each named; none when the
// placement may go ahead.
enum class PreflightRefusal {
  none,
  symbolic_link,      // overwrite: the input's name is a symbolic link
  name_replaced,      // overwrite: the name no longer refers to the file opened
  hard_links,         // overwrite: the input has other names, which would keep '0's
  not_removable,      // overwrite: this process may not remove the input's name
  other_file_system,  // overwrite: the temporary's directory is on another mount, or bind mount
  held_open,          // overwrite: another program holds the name open (Windows)
  locked,             // another run holds the input's lock
  too_large,          // encryption: more than kMaxPlainLength bytes
  not_whole,          // overwrite decryption: the input is not a whole container
  no_rename_over,     // wipe first: the file system refuses the final rename (`why` says why)
};

// Runs the up-front refusals in that order, on the request's input (open,
// with its status taken) and directories, before any temporary exists: the
// checks of overwrite mode only with it. Takes the input's exclusive lock,
// which the caller keeps through placement. The rename probe comes last, as
// it makes and removes scratch files (see overwrite_can_take_name); `why`
// holds the system's reason for no_rename_over.
PreflightRefusal preflight(const PlacementRequest& request, os::Failure& why);

// Known before anything is touched: whether overwrite mode can give a result
// in `temp_dir` the input's name in `input_dir`. Where a replaced file is not
// known to stay open there, the input is wiped and removed before the result
// is renamed over the reserved name; two empty scratch files (tempfile.NNN,
// one in each directory, removed again) show whether the file system allows
// that rename (a bind mount the plain-POSIX build cannot tell refuses it with
// other_file_system). False with the system's reason where it does not, or
// where no scratch file can be made.
// `scratch` is the caller's memory for the mount table (see
// os::replaced_file_stays_open); without it, the call takes its own.
bool overwrite_can_take_name(const os::Directory& temp_dir, const os::Directory& input_dir,
                             os::Failure& why, std::span<char> scratch);
bool overwrite_can_take_name(const os::Directory& temp_dir, const os::Directory& input_dir,
                             os::Failure& why);

}  // namespace corvexan
