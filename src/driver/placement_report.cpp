// corvexan's own placement: tempfile.$$$ in the current directory, the
// outcome printed in the program's texts.
#include <cstdio>

#include "container/fatal.hpp"
#include "driver/interrupts.hpp"
#include "driver/messages.hpp"
#include "driver/placement.hpp"
#include "driver/reasons.hpp"
#include "rules/naming.hpp"

namespace corvexan {

int overwrite = 0;

std::optional<std::string> derived_name(std::string_view file, int in_or_out) {
  const std::size_t base = os::last_component_start(file);
  const auto component = derived_component(file.substr(base), in_or_out);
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
      std::printf("%s", messages::kWipeFailed);
      return;
    case PlacementNotice::temp_second_name:
      std::printf("%s", messages::kTempSecondName);
      return;
    case PlacementNotice::access_list_not_given:
      std::printf(messages::kAccessListNotGiven, file);
      return;
    case PlacementNotice::mode_not_kept:
      std::printf(messages::kModeNotKept, file);
      return;
  }
}

// Where a copy went: the current directory, or the input's (the file
// argument's directory part, printed as given).
void print_rescue(const Rescue& rescue, const char* file, const char* written,
                  const char* not_kept) {
  if (rescue.state == Rescue::State::none) return;
  if (rescue.state == Rescue::State::failed) {
    std::printf("%s", not_kept);
    return;
  }
  const std::string_view directory = rescue.in_input_dir
                                         ? std::string_view(file, os::last_component_start(file))
                                         : std::string_view();
  print_with_parts(written, {directory, rescue.name.data()});
}

void print_rescues(const PlacementOutcome& outcome, const char* file) {
  print_rescue(outcome.result_rescue, file, messages::kResultRescued, messages::kResultNotKept);
  print_rescue(outcome.old_rescue, file, messages::kOldFileRescued, messages::kOldFileNotKept);
}

void print_rename_failed(const PlacementOutcome& outcome) {
  std::printf(messages::kRenameFailed, kTempFileName);
  std::printf("%s", messages::kRenameFailedResultKept);
  print_rename_reason(outcome.why,
                      {outcome.destination[0], outcome.destination[1], outcome.destination[2]});
}

// The message of each way a placement ends; `placed` prints nothing.
void print_end(const PlacementOutcome& outcome, const char* file) {
  switch (outcome.end) {
    case PlacementEnd::placed:
    case PlacementEnd::write_failed:
      return;
    case PlacementEnd::input_changed:
      std::printf(messages::kInputChanged, file);
      return;
    case PlacementEnd::temp_replaced:
      std::printf(messages::kTempReplaced, file);
      break;
    case PlacementEnd::result_changed:
      std::printf(messages::kResultChanged, file);
      return;
    case PlacementEnd::result_changed_after_wipe:
      std::printf(messages::kResultChangedAfterWipe, file);
      return;
    case PlacementEnd::not_exchanged_back:
      std::printf(messages::kNotExchangedBack, file);
      return;
    case PlacementEnd::gained_hard_link:
      std::printf(messages::kGainedHardLink, file);
      return;
    case PlacementEnd::written_during_wipe:
      std::printf(messages::kWrittenDuringWipe, file);
      return;
    case PlacementEnd::written_during_wipe_kept:
      std::printf(messages::kWrittenDuringWipeKept, file);
      return;
    case PlacementEnd::old_file_rescued:
      std::printf(messages::kWrittenDuringWipeRescued, file);
      break;
    case PlacementEnd::wiped_not_removed:
      std::printf(messages::kWipedNotRemoved, file);
      return;
    case PlacementEnd::remove_failed:
      std::printf(messages::kRemoveFailed, file);
      std::printf(messages::kRemoveFailedResultKept, kTempFileName);
      return;
    case PlacementEnd::rename_failed:
      print_rename_failed(outcome);
      return;
    case PlacementEnd::no_name:
      std::printf(messages::kRenameFailed, kTempFileName);
      std::printf("%s", messages::kRenameFailedResultKept);
      std::printf(messages::kRenameReasonNoName, file);
      return;
    case PlacementEnd::result_moved:
      std::printf(messages::kResultMoved, file);
      break;
    case PlacementEnd::result_moved_after_wipe:
      std::printf(messages::kResultMovedAfterWipe, file);
      break;
    case PlacementEnd::temp_lost_during_wipe:
      std::printf(messages::kTempLostAfterWipe, file);
      break;
    case PlacementEnd::result_not_named:
      print_with_parts(messages::kResultNotNamed,
                       {outcome.destination[0], outcome.destination[1], outcome.destination[2]});
      break;
  }
  print_rescues(outcome, file);
}

}  // namespace

void swap_files_and_clean_up(const char* file, int in_or_out, RunFiles& files) {
  const InterruptHold hold;
  PlacementRequest request;
  request.file = file;
  request.in_or_out = in_or_out;
  request.overwrite = overwrite == 1;
  request.temp_dir = &files.current;
  request.temp_name = kTempFileName;
  const PlacementOutcome outcome = place_result(request, files);
  if (outcome.end == PlacementEnd::write_failed) fatal_write_error();
  for (std::size_t i = 0; i < outcome.notice_count; ++i) print_notice(outcome.notices[i], file);
  print_end(outcome, file);
  // A run whose result did not take its name, or took it with a loss told
  // above, ends as every failure does; a placed one returns.
  if (outcome.end != PlacementEnd::placed) throw FatalExit{};
}

}  // namespace corvexan
