#include "driver/opening.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "driver/messages.hpp"
#include "driver/placement.hpp"
#include "driver/print_named.hpp"
#include "driver/reasons.hpp"
#include "driver/temp_file.hpp"
#include "placement/pause_point.hpp"

namespace corvexan {
namespace {

// A failed open says why through the system's code; where that code is
// vague (Windows refuses a directory as access denied), the entry itself
// says what kind of file is there.
void refuse_failed_open(const os::Directory& dir, const char* name, InputRefusal& refusal) {
  refusal.why = os::last_failure();
  const os::Failure::Kind kind = refusal.why.kind;
  os::FileStatus named;
  if (kind == os::Failure::Kind::no_such_file || kind == os::Failure::Kind::read_only_file_system ||
      !os::status_of_name(dir, name, named)) {
    return;
  }
  if (named.kind == os::FileKind::directory) refusal.kind = InputRefusal::Kind::directory;
  if (named.kind == os::FileKind::other) refusal.kind = InputRefusal::Kind::not_regular;
}

// The open file must be a regular file with some write permission.
bool fit_to_update(const os::FileStatus& st, InputRefusal& refusal) {
  if (st.kind == os::FileKind::directory) {
    refusal.kind = InputRefusal::Kind::directory;
  } else if (st.kind != os::FileKind::regular) {
    refusal.kind = InputRefusal::Kind::not_regular;
  } else if (!st.writable) {
    refusal.kind = InputRefusal::Kind::not_writable;
  } else {
    return true;
  }
  return false;
}

// An existing regular file that may be written: opened for update, so a
// read-only file is refused, for root too. A FIFO or device never blocks the
// open; overwrite mode never opens through a symlink. The name is looked at
// too, unfollowed, for the later checks. `refusal` says why it could not be.
std::optional<InputFile> open_input(const os::Directory& dir, const char* name,
                                    InputRefusal& refusal) {
  os::File fd = os::open_for_update(dir, name, overwrite != 1);
  if (!fd) {
    refuse_failed_open(dir, name, refusal);
    return std::nullopt;
  }
  os::FileStatus st;
  if (!os::status_of(fd, st)) {
    refusal.why = os::last_failure();
    return std::nullopt;
  }
  if (!fit_to_update(st, refusal)) return std::nullopt;
  corvexan_pause_point("after-open");
  os::FileStatus named;
  if (!os::status_of_name(dir, name, named)) {
    refusal.why = os::last_failure();
    return std::nullopt;
  }
  return held_input(std::move(fd), st, named);
}

// The preflight's refusal in corvexan's words.
void report_refusal(const char* filename, PreflightRefusal refusal, const os::Failure& why) {
  switch (refusal) {
    case PreflightRefusal::none:
      return;
    case PreflightRefusal::symbolic_link:
      print_named(messages::kOverwriteSymlink, filename);
      return;
    case PreflightRefusal::name_replaced: {
      print_named(messages::kOpenInputFailed, filename);
      InputRefusal replaced;
      replaced.kind = InputRefusal::Kind::replaced;
      print_open_reason(replaced);
      return;
    }
    case PreflightRefusal::hard_links:
      print_named(messages::kOverwriteHardLinks, filename);
      return;
    case PreflightRefusal::not_removable:
      print_named(messages::kOverwriteNotRemovable, filename);
      return;
    case PreflightRefusal::other_file_system:
      print_named(messages::kOverwriteOtherFileSystem, filename);
      return;
    case PreflightRefusal::held_open:
      print_named(messages::kOverwriteHeldOpen, filename);
      return;
    case PreflightRefusal::locked:
      print_named(messages::kInputBusy, filename);
      return;
    case PreflightRefusal::too_large:
      print_named(messages::kTooLarge, filename);
      return;
    case PreflightRefusal::not_whole:
      print_named(messages::kNotWholeContainer, filename);
      return;
    case PreflightRefusal::no_rename_over:
      print_named(messages::kOverwriteNoRenameOver, filename);
      print_rename_reason(why, {filename});
      return;
  }
}

// Overwrite mode does not open a symlink, so its refusal is told here.
void report_open_failure(const PlacementRequest& files, const InputRefusal& refusal) {
  const char* filename = files.file;
  os::FileStatus named;
  if (files.overwrite && files.input_dir &&
      os::status_of_name(files.input_dir, files.input_name, named) &&
      named.kind == os::FileKind::symlink) {
    print_named(messages::kOverwriteSymlink, filename);
  } else {
    print_named(messages::kOpenInputFailed, filename);
    print_open_reason(refusal);
  }
}

}  // namespace

std::optional<PlacementRequest> open_run_files(const char* filename, Direction direction) {
  const std::string_view path(filename);
  PlacementRequest files;
  files.file = filename;
  files.direction = direction;
  files.overwrite = overwrite == 1;
  files.input_dir = os::open_directory_of(path);
  InputRefusal refusal;
  if (!files.input_dir) refusal.why = os::last_failure();
  // Its failure shows when tempfile.$$$ cannot be made there.
  files.temp_dir = os::open_current_directory();
  files.temp_name = kTempFileName;
  files.input_name = filename + os::last_component_start(path);
  files.scratch = placement_memory();
  std::optional<InputFile> input;
  if (files.input_dir) input = open_input(files.input_dir, files.input_name, refusal);
  if (!input) {
    report_open_failure(files, refusal);
    return std::nullopt;
  }
  files.input = std::move(*input);
  os::Failure why;
  const PreflightRefusal refused = preflight(files, why);
  if (refused != PreflightRefusal::none) {
    report_refusal(filename, refused, why);
    return std::nullopt;
  }
  auto temp = create_temp_file(files.temp_dir, files.input);
  if (!temp) return std::nullopt;
  files.temp = std::move(*temp);
  return files;
}

}  // namespace corvexan
