// corvexan's own placement: tempfile.$$$ in the current directory, the
// outcome printed in the program's texts.
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>

#include "driver/fatal.hpp"
#include "driver/interrupts.hpp"
#include "driver/messages.hpp"
#include "driver/placement.hpp"
#include "driver/print_named.hpp"
#include "driver/reasons.hpp"
#include "rules/naming.hpp"

namespace corvexan {

// Run-wide flag, 0 or 1: run_main clears it, then sets it to 1 when the mode's second letter is
// 'w'. run_pass reads it to drop a decryption whose fill was not zero before placement is tried.
int overwrite = 0;

namespace {

// Placement's working memory: the run's own, off the heap and the stack.
std::array<std::uint8_t, kPlacementScratchBytes> g_placement_memory;

}  // namespace

// Hands out the same static array on each call, uncleared, so two users at once would overwrite
// each other's bytes.
std::span<std::uint8_t> placement_memory() {
  return g_placement_memory;
}

// Only the last component goes through the naming rule; the directory part is copied unchanged.
// With base 4 in "dir/name", "dir/" is kept and "name" is passed on. When the rule yields no
// component the result is nullopt, not a partial name.
std::optional<std::string> derived_name(std::string_view file, Direction direction) {
  const std::size_t base = os::last_component_start(file);
  const auto component = derived_component(file.substr(base), direction);
  if (!component) return std::nullopt;
  std::string name(file.substr(0, base));
  name += component->stem;
  name += component->suffix;
  return name;
}

namespace {

void print_notice(PlacementNotice notice, const char* file) {
  switch (notice) {
    case PlacementNotice::wipe_failed:
      // Texts without a name go through "%s", so that a percent sign in one is never taken for a
      // conversion.
      std::printf("%s", messages::kWipeFailed);
      return;
    case PlacementNotice::temp_second_name:
      std::printf("%s", messages::kTempSecondName);
      return;
    case PlacementNotice::access_list_not_given:
      print_named(messages::kAccessListNotGiven, file);
      return;
    case PlacementNotice::mode_not_kept:
      print_named(messages::kModeNotKept, file);
      return;
  }
}

// Where a copy went: the current directory, or the input's (the file
// argument's directory part, printed as given).
struct RescueTexts {
  // The only one of the four used as a format: its "%s" takes the directory and the name. The
  // others are printed as they stand.
  const char* written;
  const char* not_kept;
  const char* no_name;
  const char* changed;
};

void print_rescue(const Rescue& rescue, const char* file, const RescueTexts& texts) {
  if (rescue.state == Rescue::State::none) return;
  if (rescue.state == Rescue::State::failed) {
    std::printf("%s", texts.not_kept);
    return;
  }
  if (rescue.state == Rescue::State::no_free_name) {
    std::printf("%s", texts.no_name);
    return;
  }
  if (rescue.state == Rescue::State::changed) {
    std::printf("%s", texts.changed);
    return;
  }
  const char* written = texts.written;
  // The view covers the start of `file` up to its last component, separator included, so the two
  // parts join without one being added: "docs/" and "tempfile.001" print as docs/tempfile.001. For
  // the current directory it is empty and the bare name is printed.
  const std::string_view directory = rescue.in_input_dir
                                         ? std::string_view(file, os::last_component_start(file))
                                         : std::string_view();
  print_with_parts(written, {directory, rescue.name.data()});
}

// Up to four lines in a fixed order: the result, the old file's copy, the old file itself, then
// another's file. A rescue in state none stays silent, so callers need not test which ones
// happened.
void print_rescues(const PlacementOutcome& outcome, const char* file) {
  print_rescue(outcome.result_rescue, file,
               {messages::kResultRescued, messages::kResultNotKept.data(),
                messages::kResultNotKeptNoName.data(), messages::kResultNotKeptChanged.data()});
  print_rescue(outcome.old_rescue, file,
               {messages::kOldFileRescued, messages::kOldFileNotKept.data(),
                messages::kOldFileNotKeptNoName.data(), messages::kOldFileNotKeptChanged.data()});
  // The kept old file may hold its contents or only what the wipe left, and the text has to tell
  // the user which.
  const char* kept = outcome.end == PlacementEnd::wiped_not_removed ? messages::kWipedOldFileKept
                                                                    : messages::kOldFileKept;
  // With empty failure texts, only a successful state prints a line here.
  print_rescue(outcome.old_kept, file, {kept, "", "", ""});
  print_rescue(outcome.set_aside, file, {messages::kOtherFileAside, "", "", ""});
}

void print_rename_failed(const PlacementOutcome& outcome, const char* file) {
  print_named(messages::kRenameFailed, kTempFileName);
  std::printf("%s", messages::kRenameFailedResultKept);
  // Said only once the input's contents are gone, since the result in tempfile.$$$ is then what
  // the user has left.
  if (outcome.old_file_wiped) print_named(messages::kRenameFailedInputWiped, file);
  print_rename_reason(outcome.why,
                      {outcome.destination[0], outcome.destination[1], outcome.destination[2]});
}

// The message of each way a placement ends; `placed` prints nothing.
void print_end(const PlacementOutcome& outcome, const char* file) {
  // A case that ends in break goes on to print_rescues, which tells where files were put; one that
  // returns has said everything. A new end that can leave a rescue must therefore break.
  switch (outcome.end) {
    case PlacementEnd::placed:
    // swap_files_and_clean_up deals with a failed write before it calls this.
    case PlacementEnd::write_failed:
      return;
    case PlacementEnd::input_changed:
      print_named(messages::kInputChanged, file);
      return;
    case PlacementEnd::temp_replaced:
      print_named(messages::kTempReplaced, file);
      break;
    case PlacementEnd::result_changed:
      print_named(messages::kResultChanged, file);
      return;
    case PlacementEnd::result_changed_after_wipe:
      print_named(messages::kResultChangedAfterWipe, file);
      return;
    case PlacementEnd::not_exchanged_back:
      print_named(messages::kNotExchangedBack, file);
      return;
    case PlacementEnd::gained_hard_link:
      print_named(messages::kGainedHardLink, file);
      return;
    case PlacementEnd::written_during_wipe:
      print_named(messages::kWrittenDuringWipe, file);
      return;
    case PlacementEnd::written_during_wipe_kept:
      print_named(messages::kWrittenDuringWipeKept, file);
      return;
    case PlacementEnd::old_file_rescued:
      print_named(messages::kWrittenDuringWipeRescued, file);
      break;
    case PlacementEnd::wiped_not_removed:
      // With no old_kept there is no other place to name, so one message is enough. Otherwise the
      // wiped file lies under another name, which print_rescues adds.
      if (outcome.old_kept.state == Rescue::State::none) {
        print_named(messages::kWipedNotRemoved, file);
        return;
      }
      print_named(messages::kWipedAsideNotRemoved, file);
      break;
    case PlacementEnd::remove_failed:
      print_named(messages::kRemoveFailed, file);
      print_named(messages::kRemoveFailedResultKept, kTempFileName);
      return;
    case PlacementEnd::rename_failed:
      print_rename_failed(outcome, file);
      break;
    case PlacementEnd::no_name:
      // Opens like print_rename_failed, but the reason is a fixed text, not one worked out from
      // outcome.why.
      print_named(messages::kRenameFailed, kTempFileName);
      std::printf("%s", messages::kRenameFailedResultKept);
      print_named(messages::kRenameReasonNoName, file);
      return;
    case PlacementEnd::result_moved:
      print_named(messages::kResultMoved, file);
      break;
    case PlacementEnd::result_moved_after_wipe:
      print_named(messages::kResultMovedAfterWipe, file);
      break;
    case PlacementEnd::temp_lost_during_wipe:
      print_named(messages::kTempLostAfterWipe, file);
      break;
    case PlacementEnd::temp_not_named:  // never: tempfile.$$$ has its name
      return;
    case PlacementEnd::name_held_another:
      print_named(messages::kNameHeldAnother, file);
      break;
    case PlacementEnd::result_changed_after_placing:
      print_named(messages::kResultChangedAfterPlacing, file);
      // Without a kept name to report, the fixed text takes the place of the line print_rescues
      // would print.
      if (outcome.old_kept.state == Rescue::State::none) {
        std::printf("%s", messages::kOldFileInTemp);
        return;
      }
      break;
    case PlacementEnd::result_not_named:
      print_with_parts(messages::kResultNotNamed,
                       {outcome.destination[0], outcome.destination[1], outcome.destination[2]});
      break;
  }
  print_rescues(outcome, file);
}

}  // namespace

// Places the result and reports in order: notices, the end, then any rescues. It returns only for
// `placed`; the other ends leave by an exception, after their messages are out.
void swap_files_and_clean_up(PlacementRequest& files) {
  // Held until the function is left, by return or throw, so it spans the messages as well as the
  // placement.
  const InterruptHold hold;
  const char* file = files.file;
  const PlacementOutcome outcome = place_result(files);
  // Checked ahead of the notices, because this end has no text in print_end.
  if (outcome.end == PlacementEnd::write_failed) fatal_write_error();
  for (std::size_t i = 0; i < outcome.notice_count; ++i) print_notice(outcome.notices[i], file);
  print_end(outcome, file);
  // A run whose result did not take its name, or took it with a loss told
  // above, ends as every failure does; a placed one returns.
  if (outcome.end != PlacementEnd::placed) throw FatalExit{};
}

}  // namespace corvexan
