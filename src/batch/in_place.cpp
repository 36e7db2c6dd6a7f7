#include "batch/in_place.hpp"

#include <string_view>

#include "batch/advice.hpp"

#include "placement/place_result.hpp"

namespace corvexan::batch {

bool no_space(unsigned long code) {
  return os::out_of_space(code);
}

namespace {

// A name in the input's directory, as the user sees it: the directory part
// of the input's path, then the name.
std::string beside(const InPlaceFiles& f, std::string_view name) {
  // With display "docs/a.txt" and name "b.tmp" this gives "docs/b.tmp".
  return f.display.substr(0, os::last_component_start(f.display)) + std::string(name);
}

// Joins clauses with "; ", so "x" and then "y" give "x; y". An empty clause adds no separator, so
// callers may pass an empty remark unchecked.
void add(std::string& text, const std::string& clause) {
  if (clause.empty()) return;
  text += (text.empty() ? "" : "; ") + clause;
}

// The walk opened the input by its name and found a regular file there.
InputFile lend_input(os::File& fd, const os::FileStatus& before) {
  InputFile input = held_input(std::move(fd), before, before);
  input.name_kind = os::FileKind::regular;
  return input;
}

PlacementRequest lend_files(const InPlaceFiles& f, os::Directory dir) {
  PlacementRequest files;
  files.file = f.display.c_str();
  files.direction = f.encrypted ? Direction::encrypt : Direction::decrypt;
  files.overwrite = true;
  files.input_dir = std::move(dir);
  files.input_name = f.name;
  files.temp_dir = os::duplicate_directory(files.input_dir);
  files.temp_name = f.temp_name;
  files.temp_named = f.temp_named;
  files.input = lend_input(f.input, f.before);
  files.temp.fd = std::move(f.temp);
  files.temp.identity = f.temp_identity;
  return files;
}

const char* notice_text(PlacementNotice notice) {
  switch (notice) {
    case PlacementNotice::wipe_failed:
      return "its old contents could not all be overwritten: they may be recoverable";
    case PlacementNotice::temp_second_name:
      return "the result kept its temporary name as a second name";
    case PlacementNotice::access_list_not_given:
      return "its access list could not be given to the result, so only its owner may read it";
    case PlacementNotice::mode_not_kept:
      return "its file system gives the result more permissions than the input had";
  }
  return "";
}

void add_rescue(std::string& text, const InPlaceFiles& f, const Rescue& rescue, const char* what) {
  if (rescue.state == Rescue::State::written) {
    add(text,
        std::string("a copy of ") + what + " was written to " + beside(f, rescue.name.data()));
  } else if (rescue.state == Rescue::State::failed) {
    add(text, std::string("a copy of ") + what + " could not be written");
  } else if (rescue.state == Rescue::State::changed) {
    add(text, std::string("a copy of ") + what +
                  " could not be written: the file this run holds no longer holds it");
  } else if (rescue.state == Rescue::State::no_free_name) {
    add(text, std::string("a copy of ") + what +
                  " could not be written: tempfile.001 to tempfile.999 are all taken");
  }
}

// Placed, with something to say; empty for a placement that went as it should.
std::string placed_remark(PlacementEnd end, const InPlaceFiles& f) {
  switch (end) {
    case PlacementEnd::gained_hard_link:
      return "it gained another name during the run, so its old contents were not wiped";
    case PlacementEnd::written_during_wipe:
      return "it was written to while it was wiped, so its old file was kept in " +
             beside(f, f.temp_name);
    case PlacementEnd::old_file_rescued:
      return "it was written to while it was wiped";
    case PlacementEnd::wiped_not_removed:
      return "the wiped old file could not be removed from " + beside(f, f.temp_name);
    default:
      return {};
  }
}

// An end left out here goes to not_placed and is worded by failure_text, even if the result has
// the input's name.
bool is_placed(PlacementEnd end) {
  return end == PlacementEnd::placed || end == PlacementEnd::gained_hard_link ||
         end == PlacementEnd::written_during_wipe || end == PlacementEnd::old_file_rescued ||
         end == PlacementEnd::wiped_not_removed;
}

// Why the result did not take the input's name.
std::string failure_text(const PlacementOutcome& o, const InPlaceFiles& f) {
  const std::string temp = beside(f, f.temp_name);
  switch (o.end) {
    case PlacementEnd::write_failed:
      return std::string("the result could not be synced: ") + o.why.text.data();
    case PlacementEnd::input_changed:
      return "it changed or was replaced during the run";
    case PlacementEnd::temp_replaced:
      return "its temporary " + temp + " was moved or replaced during the run";
    case PlacementEnd::result_changed:
    case PlacementEnd::result_changed_after_wipe:
      return "its temporary " + temp + " was written to after the pass";
    case PlacementEnd::not_exchanged_back:
      return "it or its temporary " + temp +
             " changed during the run, and the exchange of their names could not be undone";
    case PlacementEnd::written_during_wipe_kept:
      return "it was written to while it was wiped, so it kept its name";
    case PlacementEnd::remove_failed:
      return "it was wiped, but its name could not be removed";
    case PlacementEnd::rename_failed:
      return std::string("the result could not take its name: ") + o.why.text.data();
    case PlacementEnd::result_moved:
    case PlacementEnd::result_moved_after_wipe:
    case PlacementEnd::result_not_named:
      return "the result was moved away from its name during the run";
    case PlacementEnd::temp_lost_during_wipe:
      return "its temporary " + temp + " was moved or replaced while it was wiped";
    case PlacementEnd::name_held_another:
      return "it was replaced by another file during the run, which keeps the name; nothing was "
             "wiped";
    case PlacementEnd::result_changed_after_placing:
      return "the result was changed after it took its name, so its old contents were not wiped" +
             std::string(o.old_kept.state == Rescue::State::none ? " and are in " + temp : "");
    default:
      return "the result could not take its name";
  }
}

// Ends after the old file was (partly) wiped: the result may be its only copy.
bool after_wipe(PlacementEnd end) {
  return end == PlacementEnd::result_changed_after_wipe ||
         end == PlacementEnd::written_during_wipe_kept || end == PlacementEnd::remove_failed ||
         end == PlacementEnd::result_moved_after_wipe || end == PlacementEnd::temp_lost_during_wipe;
}

// Not placed: the input is safe where nothing was wiped and its name still
// refers to it (another's change to its contents is theirs to keep).
bool input_intact(const PlacementOutcome& o, const InPlaceFiles& f) {
  return !after_wipe(o.end) && os::name_refers_to(f.dir, f.name, f.before.identity);
}

// Keeps the temporary unless the input is found intact. The reason names the temporary only if
// that name still refers to the result; otherwise no place is given, but keep_temporary stays set.
InPlaceOutcome not_placed(const PlacementOutcome& o, const InPlaceFiles& f) {
  InPlaceOutcome out;
  out.reason = failure_text(o, f);
  out.keep_temporary = !input_intact(o, f);
  if (!out.keep_temporary) {
    add(out.reason, "it was left as it was");
  } else if (os::name_refers_to(f.dir, f.temp_name, f.temp_identity)) {
    add(out.reason, "the result is in " + beside(f, f.temp_name));
  }
  return out;
}

// The preflight's refusal in corvexan-batch's words.
std::optional<std::string> refusal_text(PreflightRefusal refusal, const os::Failure& why,
                                        const char* not_whole) {
  switch (refusal) {
    case PreflightRefusal::none:
      return std::nullopt;
    case PreflightRefusal::symbolic_link:
      return "symbolic link, not followed";
    case PreflightRefusal::name_replaced:
      return "it was replaced while it was opened";
    case PreflightRefusal::hard_links:
      return "it has other hard links: --in-place would wipe them too";
    case PreflightRefusal::not_removable:
      return std::string("it cannot be removed by this run, so --in-place would leave it wiped; ") +
             kInPlaceNeeds;
    case PreflightRefusal::other_file_system:
      return "its temporary would be on another file system";
    case PreflightRefusal::held_open:
      return "another program holds it open, so --in-place could not take its name";
    case PreflightRefusal::locked:
      return "it is being processed by another run";
    case PreflightRefusal::too_large:
      return "too large: at most 2147483647 bytes can be encoded";
    case PreflightRefusal::not_whole:
      return std::string(not_whole);
    case PreflightRefusal::no_rename_over:
      return std::string(
                 "its file system cannot rename the result over its name, so "
                 "--in-place would have to wipe it first: ") +
             why.text.data();
  }
  return "it cannot be replaced in place";
}

}  // namespace

InPlaceOutcome replace_in_place(const InPlaceFiles& f) {
  os::Directory dir = os::duplicate_directory(f.dir);
  if (!dir) {
    return {false,
            std::string("its directory could not be reached: ") + os::last_failure().text.data(),
            {},
            false};
  }
  std::string time_note;
  if (!os::set_modified_time(f.temp, f.before.version)) {
    time_note = "its modification time could not be given to the result";
  }
  PlacementRequest files = lend_files(f, std::move(dir));
  if (!files.temp_dir) {
    f.input = std::move(files.input.fd);
    f.temp = std::move(files.temp.fd);
    return {false,
            std::string("its directory could not be reached: ") + os::last_failure().text.data(),
            {},
            false};
  }
  const PlacementOutcome o = place_result(files);
  f.input = std::move(files.input.fd);
  f.temp = std::move(files.temp.fd);
  InPlaceOutcome out = is_placed(o.end) ? InPlaceOutcome{true, {}, {}, false} : not_placed(o, f);
  out.disk_full = !out.placed && no_space(o.why.code);
  std::string& text = out.placed ? out.note : out.reason;
  if (out.placed) {
    add(text, time_note);
    add(text, placed_remark(o.end, f));
  }
  for (std::size_t i = 0; i < o.notice_count; ++i) add(text, notice_text(o.notices[i]));
  add_rescue(text, f, o.result_rescue, "the result");
  add_rescue(text, f, o.old_rescue, "its old contents");
  if (o.old_kept.state == Rescue::State::written) {
    add(text, "its old file is in " + beside(f, o.old_kept.name.data()));
  }
  if (o.set_aside.state == Rescue::State::written) {
    add(text, "the file that replaced it is in " + beside(f, o.set_aside.name.data()));
  }
  return out;
}

std::optional<std::string> refuse_in_place(const InPlaceCheck& c) {
  PlacementRequest files;
  files.direction = c.encrypted ? Direction::encrypt : Direction::decrypt;
  files.overwrite = true;
  files.input_dir = os::duplicate_directory(c.dir);
  if (!files.input_dir) {
    return std::string("its directory could not be reached: ") + os::last_failure().text.data();
  }
  files.input_name = c.name;
  // Its temporary is made in the input's own directory.
  files.temp_named = false;
  files.input = lend_input(c.input, c.status);
  os::Failure why;
  const PreflightRefusal refusal = preflight(files, why);
  c.input = std::move(files.input.fd);
  return refusal_text(refusal, why, c.not_whole);
}

}  // namespace corvexan::batch
