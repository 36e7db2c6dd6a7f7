#include "driver/opening.hpp"

#include <array>
#include <cstdio>

#include "container/container.hpp"
#include "driver/messages.hpp"
#include "driver/placement.hpp"
#include "driver/temp_file.hpp"

namespace corvexan {
namespace {

// An existing regular file that may be written: opened for update, so a
// read-only file is refused, for root too. A FIFO or device never blocks the
// open. The name is looked at too, unfollowed, for the later checks.
std::optional<InputFile> open_input(const char* filename) {
  os::File fd = os::open_for_update(filename);
  if (!fd) return std::nullopt;
  os::FileStatus st;
  if (!os::status_of(fd, st) || st.kind != os::FileKind::regular || !st.writable) {
    return std::nullopt;
  }
  os::FileStatus named;
  if (!os::status_of_name(filename, named)) return std::nullopt;
  InputFile input;
  input.fd = std::move(fd);
  input.file = st.identity;
  input.name = named.identity;
  input.name_kind = named.kind;
  input.version = st.version;
  input.links = st.links;
  input.mode = st.mode;
  input.owner = st.owner;
  input.group = st.group;
  input.access = os::access_list_of(input.fd);
  return input;
}

// Overwrite mode wipes the file it opened and deletes the name it was given:
// both must be the one file, with no other name to be left holding '0's.
bool fit_for_overwrite(const char* filename, const InputFile& input) {
  if (input.name_kind == os::FileKind::symlink) {
    std::printf(messages::kOverwriteSymlink, filename);
    return false;
  }
  if (input.name != input.file) {
    std::printf(messages::kOpenInputFailed, filename);  // replaced while it was opened
    return false;
  }
  if (input.links > 1) {
    std::printf(messages::kOverwriteHardLinks, filename);
    return false;
  }
  return true;
}

// The container layout: a length L >= 0, then floor(L / 8) + 1 whole blocks.
bool whole_container(const InputFile& input) {
  if (input.version.size < 4) return false;
  std::array<std::uint8_t, 4> field{};
  if (os::read_at(input.fd, field, 0) != static_cast<std::int64_t>(field.size())) return false;
  const std::uint32_t raw = std::uint32_t{field[0]} | std::uint32_t{field[1]} << 8 |
                            std::uint32_t{field[2]} << 16 | std::uint32_t{field[3]} << 24;
  const auto length = static_cast<std::int32_t>(raw);
  if (length < 0) return false;
  return input.version.size == 4 + 8 * (std::int64_t{length} / 8 + 1);
}

// The directory overwrite mode removes the input from: opened here once, for
// the look at its permissions.
os::File open_input_directory(const char* filename) {
  return os::open_directory_of(filename);
}

// Overwrite mode ends by removing the input's name and giving it to
// tempfile.$$$ from the current directory: both must be possible before the
// input is wiped.
bool overwrite_can_finish(const char* filename, const InputFile& input) {
  const os::File directory = open_input_directory(filename);
  if (!directory || !os::may_remove_from(directory, input.owner)) {
    std::printf(messages::kOverwriteNotRemovable, filename);
    return false;
  }
  os::FileStatus here;
  if (!os::status_of_name(".", here) || here.identity.device != input.file.device) {
    std::printf(messages::kOverwriteOtherFileSystem, filename);
    return false;
  }
  return true;
}

bool checks_pass(const char* filename, int to_or_from, const InputFile& input) {
  if (overwrite == 1 &&
      (!fit_for_overwrite(filename, input) || !overwrite_can_finish(filename, input))) {
    return false;
  }
  if (os::lock_exclusive(input.fd) == os::LockResult::busy) {
    std::printf(messages::kInputBusy, filename);
    return false;
  }
  if (to_or_from == 1 && input.version.size > kMaxPlainLength) {
    std::printf(messages::kTooLarge, filename);
    return false;
  }
  if (to_or_from != 1 && overwrite == 1 && !whole_container(input)) {
    std::printf(messages::kNotWholeContainer, filename);
    return false;
  }
  return true;
}

}  // namespace

std::optional<RunFiles> open_run_files(const char* filename, int to_or_from) {
  auto input = open_input(filename);
  if (!input) {
    std::printf(messages::kOpenInputFailed, filename);
    return std::nullopt;
  }
  if (!checks_pass(filename, to_or_from, *input)) return std::nullopt;
  auto temp = create_temp_file(input->file);
  if (!temp) return std::nullopt;
  return RunFiles{std::move(*input), std::move(*temp)};
}

}  // namespace corvexan
