#include "driver/placement.hpp"

#include <cstdio>
#include <initializer_list>

#include "container/fatal.hpp"
#include "driver/final_attributes.hpp"
#include "driver/interrupts.hpp"
#include "driver/messages.hpp"
#include "driver/naming.hpp"
#include "driver/pause_point.hpp"
#include "driver/print_named.hpp"
#include "driver/reasons.hpp"
#include "driver/zero_wipe.hpp"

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

// The owner only, so a result stranded at tempfile.$$$ stays private: its
// permission bits and access list wait until it has its final name. Before
// the input is touched, the result's data must be on disk.
void prepare_result(const RunFiles& files, bool durable) {
  give_input_owner(files);
  if (durable && !os::sync(files.temp.fd)) fatal_write_error();
}

std::optional<os::FileStatus> current_status(const os::File& file) {
  os::FileStatus st;
  if (!os::status_of(file, st)) return std::nullopt;
  return st;
}

[[noreturn]] void report(const char* message, const char* file) {
  print_named(message, file);
  throw FatalExit{};
}

bool temp_is_ours(const RunFiles& files) {
  return os::name_refers_to(files.current, kTempFileName, files.temp.identity);
}

// The open file is as the pass read it: same size and modification time.
bool input_as_read(const InputFile& input) {
  const auto now = current_status(input.fd);
  return now && now->version == input.version;
}

// The input's name still refers to what it did at opening, the file is as
// the pass read it, and tempfile.$$$ is the run's own.
void require_names_unchanged(const char* file, const RunFiles& files) {
  if (!os::name_refers_to(files.input_dir, files.input_name, files.input.name) ||
      !input_as_read(files.input)) {
    report(messages::kInputChanged, file);
  }
  if (!temp_is_ours(files)) report(messages::kTempReplaced, file);
}

// tempfile.$$$ takes the name `to` in the input's directory; false when
// refused. A rename done by a new link whose old name stayed is said so.
bool rename_result(const RunFiles& files, const char* to) {
  const os::Renamed renamed =
      os::rename_noreplace(files.current, kTempFileName, files.input_dir, to);
  if (renamed == os::Renamed::done_source_kept) std::printf("%s", messages::kTempSecondName);
  return renamed == os::Renamed::done || renamed == os::Renamed::done_source_kept;
}

// "Safely stored" only while tempfile.$$$ holds the result.
void print_rename_failed(const char* file, const RunFiles& files, bool input_wiped) {
  if (!temp_is_ours(files)) {
    report(input_wiped ? messages::kTempLostAfterWipe : messages::kTempReplaced, file);
  }
  std::printf(messages::kRenameFailed, kTempFileName);
  std::printf("%s", messages::kRenameFailedResultKept);
}

// A rename or exchange that failed, `why` taken at once; then the line that
// says why, for `destination`, the name the result was to take.
[[noreturn]] void fail_rename(const char* file, const RunFiles& files, bool input_wiped,
                              const os::Failure& why,
                              std::initializer_list<std::string_view> destination) {
  print_rename_failed(file, files, input_wiped);
  print_rename_reason(why, destination);
  throw FatalExit{};
}

// No name can be derived from the file argument.
[[noreturn]] void fail_unnamed(const char* file, const RunFiles& files) {
  print_rename_failed(file, files, false);
  print_named(messages::kRenameReasonNoName, file);
  throw FatalExit{};
}

bool gained_hard_link(const InputFile& input) {
  const auto now = current_status(input.fd);
  return now && now->links > 1;
}

// '0's over the bytes the pass read, through the run's own descriptor; false
// when someone wrote more to the file meanwhile.
bool wipe_as_read(const InputFile& input) {
  if (!wipe_with_zero_characters(input.fd, input.version.size)) {
    std::printf("%s", messages::kWipeFailed);
  }
  const auto now = current_status(input.fd);
  return now && now->version.size == input.version.size;
}

// --- Without overwrite: the derived name beside the input ---------------------

// The derived name is printed in its parts and held in a fixed buffer: a
// failure for want of memory cannot strike here.
void rename_beside_input(const char* file, int in_or_out, const RunFiles& files) {
  const auto derived = derived_component(files.input_name, in_or_out);
  if (!derived) fail_unnamed(file, files);
  const std::string_view directory(file, os::last_component_start(file));
  ComponentName destination;
  if (!fill_component(*derived, destination)) {
    os::Failure too_long;
    too_long.kind = os::Failure::Kind::name_too_long;
    fail_rename(file, files, false, too_long, {directory, derived->stem, derived->suffix});
  }
  require_names_unchanged(file, files);
  corvexan_pause_point("before-rename");
  if (!rename_result(files, destination.c_str())) {
    const os::Failure why = os::last_failure();
    fail_rename(file, files, false, why, {directory, derived->stem, derived->suffix});
  }
}

// --- Overwrite mode, where the file system can exchange two names --------------

// After the exchange, the result must hold the input's name and the file the
// pass read, unchanged, must sit at tempfile.$$$; otherwise the message why.
const char* exchange_problem(const RunFiles& files) {
  if (!os::name_refers_to(files.input_dir, files.input_name, files.temp.identity)) {
    return messages::kTempReplaced;
  }
  if (!os::name_refers_to(files.current, kTempFileName, files.input.file) ||
      !input_as_read(files.input)) {
    return messages::kInputChanged;
  }
  return nullptr;
}

// The result takes the input's name in one step; the input, made private,
// then sits at tempfile.$$$. False when the exchange is not to be had here.
// Any other failure leaves both names as they were, nothing wiped.
bool exchange_with_input(const char* file, RunFiles& files) {
  require_names_unchanged(file, files);
  const InputFile& input = files.input;
  // Private while it sits at tempfile.$$$, in a current directory that may be
  // shared while the input's own was not. Best effort: a run that may write
  // but not own the input goes on without.
  const bool made_private = os::set_permissions(input.fd, os::kPrivateMode);
  const auto restore = [&] {
    if (made_private) (void)os::set_permissions(input.fd, input.full_mode);
  };
  corvexan_pause_point("before-exchange");
  const os::Renamed swapped =
      os::exchange(files.current, kTempFileName, files.input_dir, files.input_name);
  if (swapped != os::Renamed::done) {
    const os::Failure why = os::last_failure();
    restore();
    if (swapped == os::Renamed::unsupported) return false;
    fail_rename(file, files, false, why, {file});
  }
  if (const char* problem = exchange_problem(files)) {
    if (os::exchange(files.current, kTempFileName, files.input_dir, files.input_name) !=
        os::Renamed::done) {
      report(messages::kNotExchangedBack, file);
    }
    restore();
    report(problem, file);
  }
  return true;
}

// The old input, now at tempfile.$$$: wiped and synced, then its name removed
// if it still refers to it. Each case the result keeps its name.
void wipe_old_input(const char* file, RunFiles& files) {
  InputFile& input = files.input;
  corvexan_pause_point("before-wipe");
  const bool ours_at_temp = os::name_refers_to(files.current, kTempFileName, input.file);
  if (gained_hard_link(input)) {
    // It lives on under the other name, with its own mode again.
    (void)os::set_permissions(input.fd, input.full_mode);
    if (ours_at_temp) (void)os::delete_open_file(files.current, kTempFileName, input.fd);
    report(messages::kGainedHardLink, file);
  }
  if (!wipe_as_read(input)) report(messages::kWrittenDuringWipe, file);
  corvexan_pause_point("before-unlink");
  if (!os::name_refers_to(files.current, kTempFileName, input.file)) return;
  if (!os::delete_open_file(files.current, kTempFileName, input.fd)) {
    report(messages::kWipedNotRemoved, file);
  }
}

// --- Overwrite mode without the exchange: wipe, delete, rename -----------------

// The input's name is removed (only while it refers to the input) and the
// result renamed to it.
void delete_then_rename(const char* file, RunFiles& files, bool wiped) {
  if (!os::name_refers_to(files.input_dir, files.input_name, files.input.file)) {
    report(messages::kInputChanged, file);
  }
  if (!temp_is_ours(files)) {
    report(wiped ? messages::kTempLostAfterWipe : messages::kTempReplaced, file);
  }
  corvexan_pause_point("before-unlink");
  if (!os::delete_open_file(files.input_dir, files.input_name, files.input.fd)) {
    print_named(messages::kRemoveFailed, file);
    std::printf(messages::kRemoveFailedResultKept, kTempFileName);
    throw FatalExit{};
  }
  corvexan_pause_point("before-rename");
  if (!rename_result(files, files.input_name)) {
    const os::Failure why = os::last_failure();
    fail_rename(file, files, wiped, why, {file});
  }
}

void wipe_delete_rename(const char* file, RunFiles& files) {
  require_names_unchanged(file, files);
  corvexan_pause_point("before-wipe");
  if (gained_hard_link(files.input)) {
    delete_then_rename(file, files, false);
    apply_final_attributes(file, files, true);
    report(messages::kGainedHardLink, file);
  }
  if (!wipe_as_read(files.input)) report(messages::kWrittenDuringWipeKept, file);
  delete_then_rename(file, files, true);
  apply_final_attributes(file, files, true);
}

}  // namespace

void swap_files_and_clean_up(const char* file, int in_or_out, RunFiles& files) {
  const InterruptHold hold;
  prepare_result(files, overwrite == 1);
  if (overwrite != 1) {
    rename_beside_input(file, in_or_out, files);
    apply_final_attributes(file, files, false);
    return;
  }
  if (!exchange_with_input(file, files)) {
    wipe_delete_rename(file, files);
    return;
  }
  // The result holds the input's name now, and the checks after the exchange
  // passed: it takes the input's access before the old input is wiped.
  apply_final_attributes(file, files, true);
  wipe_old_input(file, files);
}

}  // namespace corvexan
