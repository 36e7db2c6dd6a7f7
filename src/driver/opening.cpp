#include "driver/opening.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "container/container.hpp"
#include "container/layout.hpp"
#include "driver/messages.hpp"
#include "driver/pause_point.hpp"
#include "driver/placement.hpp"
#include "driver/print_named.hpp"
#include "driver/reasons.hpp"
#include "driver/temp_file.hpp"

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
  InputFile input;
  input.fd = std::move(fd);
  input.file = st.identity;
  input.name = named.identity;
  input.name_kind = named.kind;
  input.version = st.version;
  input.links = st.links;
  input.mode = st.mode;
  input.full_mode = st.full_mode;
  input.owner = st.owner;
  input.group = st.group;
  input.access = os::access_list_of(input.fd);
  return input;
}

// Overwrite mode wipes the file it opened and deletes the name it was given:
// both must be the one file, with no other name to be left holding '0's.
bool fit_for_overwrite(const char* filename, const InputFile& input) {
  if (input.name_kind == os::FileKind::symlink) {
    print_named(messages::kOverwriteSymlink, filename);
    return false;
  }
  if (input.name != input.file) {
    print_named(messages::kOpenInputFailed, filename);
    InputRefusal replaced;
    replaced.kind = InputRefusal::Kind::replaced;
    print_open_reason(replaced);
    return false;
  }
  if (input.links > 1) {
    print_named(messages::kOverwriteHardLinks, filename);
    return false;
  }
  return true;
}

// The container layout: a length L >= 0, then floor(L / 8) + 1 whole blocks.
bool holds_whole_container(const InputFile& input) {
  std::array<std::uint8_t, kLengthFieldBytes> field{};
  if (os::read_at(input.fd, field, 0) != static_cast<std::int64_t>(field.size())) return false;
  return container_verdict(static_cast<std::uint64_t>(input.version.size),
                           decode_length_field(field), std::nullopt)
             .form == ContainerForm::whole;
}

// Overwrite mode ends by removing the input's name from its directory and
// giving it to tempfile.$$$ from the current directory: both must be possible
// before anything is created. The directories are the run's own, opened once.
bool overwrite_can_finish(const char* filename, const RunFiles& files, const InputFile& input) {
  if (!os::may_remove_from(files.input_dir, input.owner)) {
    print_named(messages::kOverwriteNotRemovable, filename);
    return false;
  }
  // The two directories, as a rename between them needs (an overlay's files
  // have another device than their directory; a bind mount the same). A
  // current directory that cannot be opened shows its failure when
  // tempfile.$$$ cannot be made there.
  if (files.current && !os::same_mount(files.current, files.input_dir)) {
    print_named(messages::kOverwriteOtherFileSystem, filename);
    return false;
  }
  if (os::held_open_elsewhere(files.input_dir, files.input_name)) {
    print_named(messages::kOverwriteHeldOpen, filename);
    return false;
  }
  return true;
}

// What the file system cannot do for the order overwrite mode takes there is
// found out before the input is touched.
bool rename_can_finish(const char* filename, const RunFiles& files) {
  os::Failure why;
  if (!files.current || overwrite_can_take_name(files.current, files.input_dir, why)) return true;
  if (why.kind == os::Failure::Kind::other_file_system) {
    print_named(messages::kOverwriteOtherFileSystem, filename);
  } else {
    print_named(messages::kOverwriteNoRenameOver, filename);
    print_rename_reason(why, {filename});
  }
  return false;
}

bool checks_pass(const char* filename, int to_or_from, const RunFiles& files,
                 const InputFile& input) {
  if (overwrite == 1 &&
      (!fit_for_overwrite(filename, input) || !overwrite_can_finish(filename, files, input))) {
    return false;
  }
  if (os::lock_exclusive(input.fd) == os::LockResult::busy) {
    print_named(messages::kInputBusy, filename);
    return false;
  }
  if (to_or_from == 1 && input.version.size > kMaxPlainLength) {
    print_named(messages::kTooLarge, filename);
    return false;
  }
  if (to_or_from != 1 && overwrite == 1 && !holds_whole_container(input)) {
    print_named(messages::kNotWholeContainer, filename);
    return false;
  }
  // Last, as it makes and removes scratch files.
  return overwrite != 1 || rename_can_finish(filename, files);
}

// Overwrite mode does not open a symlink, so its refusal is told here.
void report_open_failure(const char* filename, const RunFiles& files, const InputRefusal& refusal) {
  os::FileStatus named;
  if (overwrite == 1 && files.input_dir &&
      os::status_of_name(files.input_dir, files.input_name, named) &&
      named.kind == os::FileKind::symlink) {
    print_named(messages::kOverwriteSymlink, filename);
  } else {
    print_named(messages::kOpenInputFailed, filename);
    print_open_reason(refusal);
  }
}

}  // namespace

std::optional<RunFiles> open_run_files(const char* filename, int to_or_from) {
  const std::string_view path(filename);
  RunFiles files;
  files.input_dir = os::open_directory_of(path);
  InputRefusal refusal;
  if (!files.input_dir) refusal.why = os::last_failure();
  // Its failure shows when tempfile.$$$ cannot be made there.
  files.current = os::open_current_directory();
  files.input_name = filename + os::last_component_start(path);
  std::optional<InputFile> input;
  if (files.input_dir) input = open_input(files.input_dir, files.input_name, refusal);
  if (!input) {
    report_open_failure(filename, files, refusal);
    return std::nullopt;
  }
  if (!checks_pass(filename, to_or_from, files, *input)) return std::nullopt;
  auto temp = create_temp_file(files.current, *input);
  if (!temp) return std::nullopt;
  files.input = std::move(*input);
  files.temp = std::move(*temp);
  return files;
}

}  // namespace corvexan
