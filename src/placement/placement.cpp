#include "placement/place_result.hpp"

#include "placement/final_attributes.hpp"
#include "placement/pause_point.hpp"
#include "placement/rescue.hpp"
#include "placement/working_memory.hpp"
#include "placement/zero_wipe.hpp"
#include "rules/naming.hpp"

namespace corvexan {

void record_pass_result(PlacementRequest& request) {
  os::FileStatus st;
  if (os::status_of(request.temp.fd, st)) request.temp.left = st.version;
}

namespace {

// Leaves the placement with its outcome set; caught in place_result.
struct Ended {};

// One placement: what it was asked, the run's files and what it will say.
struct Placing {
  PlacementRequest& request;
  PlacementOutcome& outcome;
  const WorkingMemory& memory;

  const os::Directory& temp_dir() const { return request.temp_directory(); }
  const char* temp_name() const { return request.temp_name; }
  [[noreturn]] void end(PlacementEnd how) {
    outcome.end = how;
    throw Ended{};
  }
};

std::optional<os::FileStatus> current_status(const os::File& file) {
  os::FileStatus st;
  if (!os::status_of(file, st)) return std::nullopt;
  return st;
}

bool temp_is_ours(const Placing& p) {
  return os::name_refers_to(p.temp_dir(), p.temp_name(), p.request.temp.identity);
}

bool input_name_holds(const Placing& p, os::FileIdentity id) {
  return os::name_refers_to(p.request.input_dir, p.request.input_name, id);
}

// The open file is as the pass read it: same size and modification time.
bool input_as_read(const InputFile& input) {
  const auto now = current_status(input.fd);
  return now && now->version == input.version;
}

// The result is as the pass left it.
bool result_as_left(const TempFile& temp) {
  const auto now = current_status(temp.fd);
  return now && now->version == temp.left;
}

std::int64_t links_now(const InputFile& input) {
  const auto now = current_status(input.fd);
  return now ? static_cast<std::int64_t>(now->links) : -1;
}

// Writes the result again from the run's descriptor, where a name lost it.
void rescue_result(Placing& p) {
  p.outcome.result_rescue = rescue_copy(p.request.temp.fd, p.request.temp.left, p.temp_dir(),
                                        p.request.input_dir, p.memory.bytes());
}

// The temporary name lost the result (moved, removed or replaced by someone):
// the run still holds it, so it is written again before the run says so.
[[noreturn]] void end_temp_lost(Placing& p, bool input_wiped) {
  rescue_result(p);
  p.end(input_wiped ? PlacementEnd::temp_lost_during_wipe : PlacementEnd::temp_replaced);
}

// The input's name still refers to what it did at opening, the file is as
// the pass read it, and the temporary name holds the result as the pass left it.
void require_names_unchanged(Placing& p) {
  if (!input_name_holds(p, p.request.input.name) || !input_as_read(p.request.input)) {
    p.end(PlacementEnd::input_changed);
  }
  if (!temp_is_ours(p)) end_temp_lost(p, false);
  if (!result_as_left(p.request.temp)) p.end(PlacementEnd::result_changed);
}

// The old file, unnamed now and only the run's to reach: as it is now.
void rescue_old_file(Placing& p) {
  const auto now = current_status(p.request.input.fd);
  if (!now) return;
  p.outcome.old_rescue = rescue_copy(p.request.input.fd, now->version, p.temp_dir(),
                                     p.request.input_dir, p.memory.bytes());
}

// The result did not take its name: it is safe only while the temporary name
// still holds it. A rename that failed because that name lost it (removed:
// ENOENT; replaced by another file) ends with the result written again.
[[noreturn]] void fail_rename(Placing& p, const os::Failure& why,
                              std::array<std::string_view, 3> destination, bool input_wiped) {
  if (!temp_is_ours(p)) end_temp_lost(p, input_wiped);
  p.outcome.why = why;
  p.outcome.destination = destination;
  p.end(PlacementEnd::rename_failed);
}

os::Failure name_taken() {
  os::Failure why;
  why.kind = os::Failure::Kind::name_exists;
  return why;
}

void note_final_attributes(Placing& p, bool durable) {
  const FinalAttributes given = apply_final_attributes(p.request, durable);
  if (!given.access_list) p.outcome.notice(PlacementNotice::access_list_not_given);
  if (!given.mode_kept) p.outcome.notice(PlacementNotice::mode_not_kept);
}

// '0's over the bytes the pass read, through the run's own descriptor; false
// when someone wrote more to the file meanwhile.
bool wipe_as_read(Placing& p) {
  const InputFile& input = p.request.input;
  if (!wipe_with_zero_characters(input.fd, input.version.size)) {
    p.outcome.notice(PlacementNotice::wipe_failed);
  }
  const auto now = current_status(input.fd);
  return now && now->version.size == input.version.size;
}

// --- A name reserved by an exclusive creation, then renamed over -------------------

// The reservation: an empty file of the run's own under the name to take.
struct Reservation {
  const os::Directory& dir;
  const char* name;
  os::File file;
  os::FileIdentity identity;

  bool still_ours() const { return os::name_refers_to(dir, name, identity); }
  // Removed while the name still refers to it; another's file is never touched.
  void drop() {
    if (still_ours()) (void)os::delete_open_file(dir, name, file);
  }
};

// The rename over the reservation, just checked to be the run's own; the
// reservation is removed again on any failure.
void rename_over(Placing& p, Reservation& reserved, std::array<std::string_view, 3> destination,
                 bool wiped) {
  const char* to = reserved.name;
  reserved.file.reset();
  os::Renamed renamed =
      os::rename_replacing(p.temp_dir(), p.temp_name(), p.request.temp.fd, p.request.input_dir, to);
  if (renamed == os::Renamed::unsupported) {
    reserved.drop();
    renamed = os::rename_noreplace(p.temp_dir(), p.temp_name(), p.request.input_dir, to);
    if (renamed == os::Renamed::done_source_kept) {
      p.outcome.notice(PlacementNotice::temp_second_name);
    }
  }
  if (renamed != os::Renamed::done && renamed != os::Renamed::done_source_kept) {
    const os::Failure why = os::last_failure();
    reserved.drop();
    fail_rename(p, why, destination, wiped);
  }
}

// The result takes `to` in the input's directory through a reservation: an
// empty file made there exclusively (so another's file is never replaced),
// checked to be the run's own just before the rename over it. Where the
// file system cannot rename over a file, the reservation goes and a rename
// that refuses an existing name follows.
void rename_through_reservation(Placing& p, const char* to,
                                std::array<std::string_view, 3> destination, bool wiped) {
  Reservation reserved{p.request.input_dir, to, {}, {}};
  const os::Created created = os::create_exclusive_locked(reserved.dir, to, reserved.file);
  if (created == os::Created::name_taken) fail_rename(p, name_taken(), destination, wiped);
  if (created == os::Created::failed) fail_rename(p, os::last_failure(), destination, wiped);
  const auto made = current_status(reserved.file);
  if (!made) {
    const os::Failure why = os::last_failure();
    (void)os::delete_open_file(reserved.dir, to, reserved.file);
    fail_rename(p, why, destination, wiped);
  }
  reserved.identity = made->identity;
  corvexan_pause_point("before-reserved-rename");
  if (!reserved.still_ours()) {
    // Moved away, perhaps swapped with the result: the run's empty file goes
    // from the temporary name if it is there now.
    if (os::name_refers_to(p.temp_dir(), p.temp_name(), reserved.identity)) {
      (void)os::delete_open_file(p.temp_dir(), p.temp_name(), reserved.file);
    }
    fail_rename(p, name_taken(), destination, wiped);
  }
  if (!temp_is_ours(p)) {
    reserved.drop();
    end_temp_lost(p, wiped);
  }
  if (!result_as_left(p.request.temp)) {
    reserved.drop();
    p.end(wiped ? PlacementEnd::result_changed_after_wipe : PlacementEnd::result_changed);
  }
  rename_over(p, reserved, destination, wiped);
}

// --- Without overwrite: the derived name beside the input ---------------------

// The derived name, printed in its parts and held in a fixed buffer: a
// failure for want of memory cannot strike here.
struct Beside {
  std::array<std::string_view, 3> destination;
  ComponentName name;
};

Beside derived_destination(Placing& p) {
  const char* file = p.request.file;
  const auto derived = derived_component(p.request.input_name, p.request.direction);
  if (!derived) {
    if (p.request.temp_named && !temp_is_ours(p)) end_temp_lost(p, false);
    p.end(PlacementEnd::no_name);
  }
  Beside beside{
      {std::string_view(file, os::last_component_start(file)), derived->stem, derived->suffix}, {}};
  if (!fill_component(*derived, beside.name)) {
    os::Failure too_long;
    too_long.kind = os::Failure::Kind::name_too_long;
    if (!p.request.temp_named) {
      p.outcome.why = too_long;
      p.outcome.destination = beside.destination;
      p.end(PlacementEnd::temp_not_named);
    }
    fail_rename(p, too_long, beside.destination, false);
  }
  return beside;
}

// What was renamed or linked may have been another's file put at the
// temporary name after its last check, or the result may have been moved on
// since.
void require_derived_name_holds(Placing& p, const Beside& beside) {
  corvexan_pause_point("after-rename");
  if (!os::name_refers_to(p.request.input_dir, beside.name.c_str(), p.request.temp.identity)) {
    p.outcome.destination = beside.destination;
    rescue_result(p);
    p.end(PlacementEnd::result_not_named);
  }
  note_final_attributes(p, false);
}

void rename_beside_input(Placing& p) {
  const Beside beside = derived_destination(p);
  corvexan_pause_point("before-rename");
  require_names_unchanged(p);
  const char* to = beside.name.c_str();
  const os::Renamed renamed =
      os::rename_noreplace(p.temp_dir(), p.temp_name(), p.request.input_dir, to);
  if (renamed == os::Renamed::unsupported) {
    rename_through_reservation(p, to, beside.destination, false);
  } else if (renamed == os::Renamed::refused) {
    fail_rename(p, os::last_failure(), beside.destination, false);
  } else if (renamed == os::Renamed::done_source_kept) {
    p.outcome.notice(PlacementNotice::temp_second_name);
  }
  require_derived_name_holds(p, beside);
}

// An unnamed temporary takes the derived name at once, by a link that never
// replaces a name: no other name of it is ever seen.
void link_beside_input(Placing& p) {
  const Beside beside = derived_destination(p);
  corvexan_pause_point("before-rename");
  if (!result_as_left(p.request.temp)) p.end(PlacementEnd::result_changed);
  if (os::link_unnamed(p.request.temp.fd, p.request.input_dir, beside.name.c_str()) !=
      os::Renamed::done) {
    p.outcome.why = os::last_failure();
    p.outcome.destination = beside.destination;
    p.end(PlacementEnd::temp_not_named);
  }
  require_derived_name_holds(p, beside);
}

// --- Overwrite mode: checks once the result holds the input's name ----------------

std::array<std::string_view, 3> input_destination(const Placing& p) {
  return {p.request.file, {}, {}};
}

// After the wipe, the result must still hold the input's name; if someone
// moved it away (or swapped the old file back), it is written again.
void require_result_named(Placing& p) {
  corvexan_pause_point("after-wipe");
  if (input_name_holds(p, p.request.temp.identity)) return;
  rescue_result(p);
  p.end(PlacementEnd::result_moved_after_wipe);
}

void sync_placed(const Placing& p) {
  (void)os::sync(p.request.temp.fd);
  os::sync_directory(p.request.input_dir);
  os::sync_directory(p.temp_dir());
}

// --- Overwrite mode, where the file system can exchange two names --------------

// After the exchange, the result must hold the input's name and the file the
// pass read, unchanged, must sit at the temporary name.
std::optional<PlacementEnd> exchange_problem(const Placing& p) {
  if (!input_name_holds(p, p.request.temp.identity)) return PlacementEnd::temp_replaced;
  if (!os::name_refers_to(p.temp_dir(), p.temp_name(), p.request.input.file) ||
      !input_as_read(p.request.input)) {
    return PlacementEnd::input_changed;
  }
  return std::nullopt;
}

// Private while it sits at the temporary name, in a directory that may be
// shared while the input's own was not. Best effort: a run that may write but
// not own the input goes on without.
struct MadePrivate {
  const InputFile& input;
  bool made = os::set_permissions(input.fd, os::kPrivateMode);
  void restore() const {
    if (made) (void)os::set_permissions(input.fd, input.full_mode);
  }
};

// The result takes the input's name in one step. False when the exchange is
// not to be had here; any other failure leaves both names as they were.
bool exchange_with_input(Placing& p) {
  require_names_unchanged(p);
  const MadePrivate privacy{p.request.input};
  corvexan_pause_point("before-exchange");
  if (!result_as_left(p.request.temp)) {
    privacy.restore();
    p.end(PlacementEnd::result_changed);
  }
  const os::Renamed swapped =
      os::exchange(p.temp_dir(), p.temp_name(), p.request.input_dir, p.request.input_name);
  if (swapped != os::Renamed::done) {
    const os::Failure why = os::last_failure();
    privacy.restore();
    if (swapped == os::Renamed::unsupported) return false;
    fail_rename(p, why, input_destination(p), false);
  }
  if (const auto problem = exchange_problem(p)) {
    if (os::exchange(p.temp_dir(), p.temp_name(), p.request.input_dir, p.request.input_name) !=
        os::Renamed::done) {
      p.end(PlacementEnd::not_exchanged_back);
    }
    privacy.restore();
    if (!temp_is_ours(p)) end_temp_lost(p, false);
    p.end(*problem);
  }
  return true;
}

// The old input, now at the temporary name: wiped and synced, then its name
// removed if it still refers to it. Each case the result keeps its name.
void wipe_exchanged_input(Placing& p) {
  InputFile& input = p.request.input;
  corvexan_pause_point("before-wipe");
  // Swapped back: the input has its own name again, the result the other.
  if (input_name_holds(p, input.file) && temp_is_ours(p)) {
    (void)os::set_permissions(input.fd, input.full_mode);
    p.end(PlacementEnd::input_changed);
  }
  // The result moved away from the input's name: the old file is not wiped.
  if (!input_name_holds(p, p.request.temp.identity)) {
    (void)os::set_permissions(input.fd, input.full_mode);
    rescue_result(p);
    p.end(PlacementEnd::result_moved);
  }
  if (links_now(input) > 1) {
    // It lives on under the other name, with its own mode again.
    (void)os::set_permissions(input.fd, input.full_mode);
    if (os::name_refers_to(p.temp_dir(), p.temp_name(), input.file)) {
      (void)os::delete_open_file(p.temp_dir(), p.temp_name(), input.fd);
    }
    p.end(PlacementEnd::gained_hard_link);
  }
  if (!wipe_as_read(p)) p.end(PlacementEnd::written_during_wipe);
  corvexan_pause_point("before-unlink");
  if (os::name_refers_to(p.temp_dir(), p.temp_name(), input.file) &&
      !os::delete_open_file(p.temp_dir(), p.temp_name(), input.fd)) {
    p.end(PlacementEnd::wiped_not_removed);
  }
  require_result_named(p);
}

// --- Overwrite mode, replacing the input's name where that is sound -------------

// The result is renamed over the input's name; the old file, which the run
// holds open, has no name then and is wiped through the descriptor. False
// when the file system has no such rename (nothing changed).
bool replace_input(Placing& p) {
  InputFile& input = p.request.input;
  corvexan_pause_point("before-replace");
  require_names_unchanged(p);
  // A name of the old file elsewhere keeps its contents: it is not wiped. Once
  // replaced, the old file has no name to link to (NFS keeps a hidden one).
  const bool linked = links_now(input) > 1;
  const os::Renamed renamed = os::rename_replacing(p.temp_dir(), p.temp_name(), p.request.temp.fd,
                                                   p.request.input_dir, p.request.input_name);
  if (renamed == os::Renamed::unsupported) return false;
  if (renamed != os::Renamed::done) fail_rename(p, os::last_failure(), input_destination(p), false);
  corvexan_pause_point("after-replace");
  if (!input_name_holds(p, p.request.temp.identity)) {
    // Nothing is wiped: both files the run holds are written again.
    rescue_result(p);
    rescue_old_file(p);
    p.end(PlacementEnd::result_moved);
  }
  note_final_attributes(p, false);
  corvexan_pause_point("before-wipe");
  if (linked || links_now(input) > 1) {
    sync_placed(p);
    p.end(PlacementEnd::gained_hard_link);
  }
  const bool grown = !wipe_as_read(p);
  require_result_named(p);
  sync_placed(p);
  if (grown) {
    // Someone wrote to the old file through a descriptor of their own.
    rescue_old_file(p);
    p.end(PlacementEnd::old_file_rescued);
  }
  return true;
}

// --- Overwrite mode elsewhere: wipe, remove the name, take it at once ------------

// The input's name is removed (only while it refers to the input), reserved
// again at once and the result renamed over the reservation.
void remove_then_take_name(Placing& p, bool wiped) {
  corvexan_pause_point("before-unlink");
  if (!input_name_holds(p, p.request.input.file)) p.end(PlacementEnd::input_changed);
  if (!temp_is_ours(p)) end_temp_lost(p, wiped);
  if (!result_as_left(p.request.temp)) {
    p.end(wiped ? PlacementEnd::result_changed_after_wipe : PlacementEnd::result_changed);
  }
  if (!os::delete_open_file(p.request.input_dir, p.request.input_name, p.request.input.fd)) {
    p.end(PlacementEnd::remove_failed);
  }
  corvexan_pause_point("before-rename");
  rename_through_reservation(p, p.request.input_name, input_destination(p), wiped);
  corvexan_pause_point("after-rename");
  if (!input_name_holds(p, p.request.temp.identity)) {
    rescue_result(p);
    p.end(PlacementEnd::result_moved);
  }
}

void wipe_remove_rename(Placing& p) {
  corvexan_pause_point("before-wipe");
  require_names_unchanged(p);
  if (links_now(p.request.input) > 1) {
    remove_then_take_name(p, false);
    note_final_attributes(p, true);
    p.end(PlacementEnd::gained_hard_link);
  }
  if (!wipe_as_read(p)) {
    if (!temp_is_ours(p)) end_temp_lost(p, true);
    p.end(PlacementEnd::written_during_wipe_kept);
  }
  remove_then_take_name(p, true);
  note_final_attributes(p, true);
}

void place_overwriting(Placing& p) {
  // Known before anything changes: whether the old file may be wiped through
  // its descriptor once its name is replaced.
  const bool replace_is_sound = os::replaced_file_stays_open(p.request.input_dir, p.memory.chars());
  if (exchange_with_input(p)) {
    // The result holds the input's name now, and the checks after the exchange
    // passed: it takes the input's access before the old input is wiped.
    note_final_attributes(p, true);
    wipe_exchanged_input(p);
    return;
  }
  if (replace_is_sound && replace_input(p)) return;
  wipe_remove_rename(p);
}

// An unnamed temporary takes its name in the input's directory now, by a
// link that never replaces a name; from here on it is placed as a named one.
void name_unnamed_temp(Placing& p) {
  PlacementRequest& r = p.request;
  if (r.temp_named) return;
  if (os::link_unnamed(r.temp.fd, r.input_dir, r.temp_name) != os::Renamed::done) {
    p.outcome.why = os::last_failure();
    p.outcome.destination = {r.temp_name, {}, {}};
    p.end(PlacementEnd::temp_not_named);
  }
}

}  // namespace

PlacementOutcome place_result(PlacementRequest& request) {
  PlacementOutcome outcome;
  const WorkingMemory memory(request.scratch);
  Placing p{request, outcome, memory};
  // A caller that noted nothing after its pass takes the result as it is now.
  if (request.temp.left == os::FileVersion{}) record_pass_result(request);
  try {
    give_input_owner(request);
    if (request.overwrite && !os::sync(request.temp.fd)) p.end(PlacementEnd::write_failed);
    if (!request.overwrite && !request.temp_named) {
      link_beside_input(p);
    } else {
      name_unnamed_temp(p);
      if (request.overwrite) {
        place_overwriting(p);
      } else {
        rename_beside_input(p);
      }
    }
  } catch (const Ended&) {
  }
  return outcome;
}

}  // namespace corvexan
