#include "driver/placement.hpp"

#include <cstdio>

#include "container/fatal.hpp"
#include "driver/final_attributes.hpp"
#include "driver/messages.hpp"
#include "driver/naming.hpp"
#include "driver/reasons.hpp"
#include "driver/zero_wipe.hpp"

namespace corvexan {

int overwrite = 0;

std::optional<std::string> derived_name(std::string_view file, int in_or_out) {
  const std::size_t base = os::last_component_start(file);
  auto component = derived_component(file.substr(base), in_or_out);
  if (!component) return std::nullopt;
  return std::string(file.substr(0, base)) + *component;
}

// The owner only, so a result stranded at tempfile.$$$ stays private. Before
// the input is wiped, the result's data must be on disk.
static void settle_result(const RunFiles& files, bool durable) {
  give_input_owner(files);
  if (durable && !os::sync(files.temp.fd)) fatal_write_error();
}

static std::optional<os::FileVersion> current_version(const os::File& file) {
  os::FileStatus st;
  if (!os::status_of(file, st)) return std::nullopt;
  return st.version;
}

[[noreturn]] static void fail_rename(const os::Failure& why, const std::string& destination) {
  std::printf(messages::kRenameFailed, kTempFileName);
  std::printf("%s", messages::kRenameFailedResultKept);
  print_rename_reason(why, destination);
  throw FatalExit{};
}

[[noreturn]] static void fail_unnamed(const char* file) {
  std::printf(messages::kRenameFailed, kTempFileName);
  std::printf("%s", messages::kRenameFailedResultKept);
  std::printf(messages::kRenameReasonNoName, file);
  throw FatalExit{};
}

// The name still refers to the file the pass read, and that file is as
// `expected` (as opened, or as the wipe left it).
static void require_unchanged_input(const char* file, const InputFile& input,
                                    const std::optional<os::FileVersion>& expected) {
  const auto now = current_version(input.fd);
  if (os::name_refers_to(file, input.name) && expected && now && *now == *expected) return;
  std::printf(messages::kInputChanged, file);
  throw FatalExit{};
}

static void require_own_temp_file(const char* file, const TempFile& temp) {
  if (os::name_refers_to(kTempFileName, temp.identity)) return;
  std::printf(messages::kTempReplaced, file);
  throw FatalExit{};
}

// Wipe, then delete: the result never takes the name while the input exists.
static void wipe_and_delete_input(const char* file, RunFiles& files) {
  require_unchanged_input(file, files.input, files.input.version);
  require_own_temp_file(file, files.temp);
  if (!wipe_with_zero_characters(files.input.fd)) {
    std::printf("%s", messages::kWipeFailed);
  }
  const auto wiped = current_version(files.input.fd);
  require_unchanged_input(file, files.input, wiped);
  if (!os::delete_open_file(file, files.input.fd)) {
    std::printf(messages::kRemoveFailed, file);
    std::printf(messages::kRemoveFailedResultKept, kTempFileName);
    throw FatalExit{};
  }
}

void swap_files_and_clean_up(const char* file, int in_or_out, RunFiles& files) {
  const os::InterruptHold hold;
  settle_result(files, overwrite == 1);

  std::string destination;
  if (overwrite == 1) {
    wipe_and_delete_input(file, files);
    destination = file;
  } else {
    auto name = derived_name(file, in_or_out);
    if (!name) fail_unnamed(file);
    destination = std::move(*name);
    require_unchanged_input(file, files.input, files.input.version);
    require_own_temp_file(file, files.temp);
  }

  if (!os::rename_noreplace(kTempFileName, destination.c_str())) {
    fail_rename(os::last_failure(), destination);
  }
  apply_final_attributes(file, files, overwrite == 1);
  // The rename is complete without it; this only makes it durable sooner.
  if (overwrite == 1) os::sync_directory_of(destination);
}

}  // namespace corvexan
