#include "placement/place_result.hpp"

#include <algorithm>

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
  p.outcome.old_file_wiped = input_wiped;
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

// The result, now at the input's name, as the pass left it and as placement
// left it after giving it its attributes: changed (truncated, say) by someone
// who may write it, it must not be the only copy left.
struct ResultMark {
  std::int64_t changed_seconds = 0;
  std::int64_t changed_nanoseconds = 0;
};

ResultMark mark_result(const Placing& p) {
  const auto now = current_status(p.request.temp.fd);
  return now ? ResultMark{now->changed_seconds, now->changed_nanoseconds} : ResultMark{-1, -1};
}

bool result_unchanged(const Placing& p, const ResultMark& mark) {
  const auto now = current_status(p.request.temp.fd);
  return now && now->version == p.request.temp.left &&
         now->changed_seconds == mark.changed_seconds &&
         now->changed_nanoseconds == mark.changed_nanoseconds;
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
void wipe_exchanged_input(Placing& p, const ResultMark& mark) {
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
  // Changed since it took the name (truncated, say): the old file is kept,
  // with its own mode again, at the temporary name.
  if (!result_unchanged(p, mark)) {
    (void)os::set_permissions(input.fd, input.full_mode);
    p.end(PlacementEnd::result_changed_after_placing);
  }
  if (!wipe_as_read(p)) p.end(PlacementEnd::written_during_wipe);
  corvexan_pause_point("before-unlink");
  if (os::name_refers_to(p.temp_dir(), p.temp_name(), input.file) &&
      !os::delete_open_file(p.temp_dir(), p.temp_name(), input.fd)) {
    p.end(PlacementEnd::wiped_not_removed);
  }
  require_result_named(p);
}

// --- Overwrite mode without the exchange: the input's name set aside first -------
//
// Whatever the input's name holds is first moved to a free tempfile.NNN
// beside it, never over a name, and checked by the held descriptor to be the
// input: another program's file saved under the name meanwhile is put back,
// never replaced or removed. The result takes the name by an operation that
// refuses an existing one, and the old file is wiped through the descriptor
// once no name leads to it. Where a replaced file is known to stay open
// (replace first) the result takes the name before the wipe; elsewhere (wipe
// first) after it.

// Moves whatever `from` in `dir` holds to `to` without ever replacing a file
// at `to` or removing one at `from`: a rename that refuses an existing name,
// else (a file system without one) an exclusive creation at `to`, checked to
// be the run's own just before the rename over it. Never a link and an
// unlink, which would remove a file put at `from` between the two. `held` is
// the open file at `from`, where the OS renames through it. False, with the
// names as they were and `why`, when it could not.
bool move_exclusive(const os::Directory& dir, const char* from, const os::File& held,
                    const char* to, os::Failure& why) {
  const os::Renamed renamed = os::rename_noreplace_in_one_step(dir, from, dir, to);
  if (renamed == os::Renamed::done) return true;
  why = os::last_failure();
  if (renamed != os::Renamed::unsupported) return false;
  os::File none;
  os::File reserved;
  const os::Created created = os::create_exclusive_locked(dir, to, reserved);
  if (created != os::Created::ok) {
    why = created == os::Created::name_taken ? name_taken() : os::last_failure();
    return false;
  }
  const auto made = current_status(reserved);
  reserved.reset();
  if (!made) {
    why = os::last_failure();
    (void)os::delete_open_file(dir, to, none);
    return false;
  }
  if (!os::name_refers_to(dir, to, made->identity)) {
    why = name_taken();
    return false;
  }
  if (os::rename_replacing(dir, from, held, dir, to) == os::Renamed::done) return true;
  why = os::last_failure();
  if (os::name_refers_to(dir, to, made->identity)) (void)os::delete_open_file(dir, to, none);
  return false;
}

// The input's name moved to a free tempfile.NNN in its directory.
struct Aside {
  NumberedName name{};
  bool held = false;     // the name leads to the old file, which is to go back on any end
  Rescue kept() const {  // the old file itself, as the outcome tells it
    Rescue r;
    r.state = Rescue::State::written;
    r.in_input_dir = true;
    std::copy(name.begin(), name.end(), r.name.begin());
    return r;
  }
};

void set_input_aside(Placing& p, Aside& aside) {
  os::Failure why;
  for (int n = 1; n <= kMaxNumbered; ++n) {
    number_name(n, aside.name);
    if (move_exclusive(p.request.input_dir, p.request.input_name, p.request.input.fd,
                       aside.name.data(), why)) {
      aside.held = true;
      return;
    }
    if (why.kind != os::Failure::Kind::name_exists) break;
  }
  fail_rename(p, why, input_destination(p), false);
}

// The old file goes back to its name, which must be free; where it is not
// (someone saved a file there meanwhile), it stays aside and the outcome says
// where.
void put_input_back(Placing& p, Aside& aside) {
  if (!aside.held) return;
  aside.held = false;
  PlacementRequest& r = p.request;
  if (!os::name_refers_to(r.input_dir, aside.name.data(), r.input.file)) return;
  os::Failure why;
  if (!move_exclusive(r.input_dir, aside.name.data(), r.input.fd, r.input_name, why)) {
    p.outcome.old_kept = aside.kept();
  }
}

// What was moved aside must be the input; another's file goes back at once.
void require_input_aside(Placing& p, Aside& aside) {
  corvexan_pause_point("after-set-aside");
  PlacementRequest& r = p.request;
  if (os::name_refers_to(r.input_dir, aside.name.data(), r.input.file)) return;
  aside.held = false;
  os::Failure why;
  os::File none;
  if (!move_exclusive(r.input_dir, aside.name.data(), none, r.input_name, why)) {
    p.outcome.set_aside = aside.kept();
  }
  p.end(PlacementEnd::name_held_another);
}

// The result takes the input's free name, never over a file found there.
void put_result_in(Placing& p, bool wiped, const char* before, const char* after) {
  PlacementRequest& r = p.request;
  if (*before != '\0') corvexan_pause_point(before);
  if (!temp_is_ours(p)) end_temp_lost(p, wiped);
  if (!result_as_left(r.temp)) {
    p.end(wiped ? PlacementEnd::result_changed_after_wipe : PlacementEnd::result_changed);
  }
  const os::Renamed renamed =
      os::rename_noreplace(p.temp_dir(), p.temp_name(), r.input_dir, r.input_name);
  if (renamed == os::Renamed::unsupported) {
    rename_through_reservation(p, r.input_name, input_destination(p), wiped);
  } else if (renamed == os::Renamed::refused) {
    fail_rename(p, os::last_failure(), input_destination(p), wiped);
  } else if (renamed == os::Renamed::done_source_kept) {
    p.outcome.notice(PlacementNotice::temp_second_name);
  }
  corvexan_pause_point(after);
  if (!input_name_holds(p, r.temp.identity)) {
    rescue_result(p);
    p.end(wiped ? PlacementEnd::result_moved_after_wipe : PlacementEnd::result_moved);
  }
}

// The aside name removed, where it still leads to the old file.
bool remove_aside(Placing& p, Aside& aside) {
  aside.held = false;
  PlacementRequest& r = p.request;
  if (!os::name_refers_to(r.input_dir, aside.name.data(), r.input.file)) return true;
  return os::delete_open_file(r.input_dir, aside.name.data(), r.input.fd) ||
         !os::name_refers_to(r.input_dir, aside.name.data(), r.input.file);
}

// The old file wiped through the run's descriptor while only the aside name
// leads to it, then that name removed. No name another program uses leads to
// it by then, so no save of theirs can take the '0's (fusefat writes through
// a descriptor to whatever has the name it was opened by, after a rename
// over it); and no FUSE server is left to hide an open file it was told to
// remove (fusefat then leaves it behind as "~1"). False when the name
// could not be removed. `grown`: someone wrote more to it meanwhile.
bool wipe_set_aside(Placing& p, Aside& aside, bool& grown) {
  grown = !wipe_as_read(p);
  corvexan_pause_point("before-unlink");
  return remove_aside(p, aside);
}

// Replace first: the result takes the name, then the old file is wiped.
void replace_then_wipe(Placing& p, Aside& aside) {
  InputFile& input = p.request.input;
  put_result_in(p, false, "", "after-replace");
  aside.held = false;
  note_final_attributes(p, false);
  const ResultMark mark = mark_result(p);
  corvexan_pause_point("before-wipe");
  if (links_now(input) > 1) {
    // A name of the old file elsewhere keeps its contents: it is not wiped.
    (void)remove_aside(p, aside);
    sync_placed(p);
    p.end(PlacementEnd::gained_hard_link);
  }
  if (!input_name_holds(p, p.request.temp.identity)) {
    // Moved or replaced away: nothing is wiped, and the result is written again.
    rescue_result(p);
    p.outcome.old_kept = aside.kept();
    p.end(PlacementEnd::result_moved);
  }
  if (!result_unchanged(p, mark)) {
    p.outcome.old_kept = aside.kept();
    p.end(PlacementEnd::result_changed_after_placing);
  }
  bool grown = false;
  const bool removed = wipe_set_aside(p, aside, grown);
  require_result_named(p);
  sync_placed(p);
  if (!removed) {
    p.outcome.old_kept = aside.kept();
    p.end(PlacementEnd::wiped_not_removed);
  }
  if (grown) {
    // Someone wrote to the old file through a descriptor of their own.
    rescue_old_file(p);
    p.end(PlacementEnd::old_file_rescued);
  }
}

// Wipe first: the old file is wiped and its name gone before the result takes
// the name.
void wipe_then_take_name(Placing& p, Aside& aside) {
  if (links_now(p.request.input) > 1) {
    put_result_in(p, false, "before-rename", "after-rename");
    (void)remove_aside(p, aside);
    note_final_attributes(p, true);
    p.end(PlacementEnd::gained_hard_link);
  }
  if (!result_as_left(p.request.temp)) p.end(PlacementEnd::result_changed);
  // Written to meanwhile by someone else: it goes back under its name, and
  // the result stays where it is. So does a wiped file whose aside name
  // cannot be removed.
  if (!wipe_as_read(p)) {
    if (!temp_is_ours(p)) end_temp_lost(p, true);
    p.end(PlacementEnd::written_during_wipe_kept);
  }
  corvexan_pause_point("before-unlink");
  if (!remove_aside(p, aside)) {
    aside.held = true;
    p.end(PlacementEnd::remove_failed);
  }
  p.outcome.old_file_wiped = true;
  put_result_in(p, true, "before-rename", "after-rename");
  note_final_attributes(p, true);
}

void place_setting_aside(Placing& p, bool replace_first) {
  corvexan_pause_point(replace_first ? "before-replace" : "before-wipe");
  require_names_unchanged(p);
  Aside aside;
  set_input_aside(p, aside);
  try {
    require_input_aside(p, aside);
    if (replace_first) {
      replace_then_wipe(p, aside);
    } else {
      wipe_then_take_name(p, aside);
    }
  } catch (const Ended&) {
    put_input_back(p, aside);
    throw;
  }
}

void place_overwriting(Placing& p) {
  // Known before anything changes: whether the old file may be wiped through
  // its descriptor once the result has its name.
  const bool replace_first = os::replaced_file_stays_open(p.request.input_dir, p.memory.chars());
  if (exchange_with_input(p)) {
    // The result holds the input's name now, and the checks after the exchange
    // passed: it takes the input's access before the old input is wiped.
    note_final_attributes(p, true);
    wipe_exchanged_input(p, mark_result(p));
    return;
  }
  place_setting_aside(p, replace_first);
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
