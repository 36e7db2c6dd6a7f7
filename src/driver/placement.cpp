#include "driver/placement.hpp"

#include <algorithm>
#include <cstdio>

#include "container/fatal.hpp"
#include "driver/zero_wipe.hpp"

namespace corvexan {

int overwrite = 0;

std::optional<std::string> derived_name(std::string_view file, int in_or_out) {
  const std::size_t base = os::last_component_start(file);
  const std::size_t start = file.find_first_not_of('.', base);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = std::min(file.find('.', start), file.size());
  std::string name(file.substr(0, base));
  name += file.substr(start, end - start);
  name += in_or_out == 1 ? ".enc" : ".dec";
  return name;
}

// Owner first: a change of owner may clear mode bits. Where the input's owner
// could not be given, the result stays the runner's, which is no error. Before
// the input is wiped, the result's data must be on disk.
static void settle_result(const RunFiles& files, bool durable) {
  const os::File& temp = files.temp.fd;
  (void)os::give_owner(temp, files.input.owner, files.input.group);
  if (!os::set_permissions(temp, files.input.mode) || (durable && !os::sync(temp))) {
    fatal_write_error();
  }
}

static std::optional<os::FileVersion> current_version(const os::File& file) {
  os::FileStatus st;
  if (!os::status_of(file, st)) return std::nullopt;
  return st.version;
}

[[noreturn]] static void fail_rename() {
  std::printf("\nERROR renaming temporary file <%s>!!\n", kTempFileName);
  std::printf("Data is safely processed and stored in that file.\n");
  throw FatalExit{};
}

// The name still refers to the file the pass read, and that file is as
// `expected` (as opened, or as the wipe left it).
static void require_unchanged_input(const char* file, const InputFile& input,
                                    const std::optional<os::FileVersion>& expected) {
  const auto now = current_version(input.fd);
  if (os::name_refers_to(file, input.name) && expected && now && *now == *expected) return;
  std::printf(
      "\n%s changed or was replaced during the run: it was left as it was, and the result is in "
      "tempfile.$$$\n",
      file);
  throw FatalExit{};
}

static void require_own_temp_file(const char* file, const TempFile& temp) {
  if (os::name_refers_to(kTempFileName, temp.identity)) return;
  std::printf("\ntempfile.$$$ was moved or replaced during the run: %s was left as it was\n", file);
  throw FatalExit{};
}

// Wipe, then delete: the result never takes the name while the input exists.
static void wipe_and_delete_input(const char* file, RunFiles& files) {
  require_unchanged_input(file, files.input, files.input.version);
  require_own_temp_file(file, files.temp);
  if (!wipe_with_zero_characters(files.input.fd)) {
    std::printf("\nError overwriting old file, security compromised.\n");
  }
  const auto wiped = current_version(files.input.fd);
  require_unchanged_input(file, files.input, wiped);
  if (!os::delete_open_file(file, files.input.fd)) {
    std::printf("\nERROR removing old file <%s>\n", file);
    std::printf("encoded data remains in temporary file <%s>\n", kTempFileName);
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
    if (!name) fail_rename();
    destination = std::move(*name);
    require_unchanged_input(file, files.input, files.input.version);
    require_own_temp_file(file, files.temp);
  }

  if (!os::rename_noreplace(kTempFileName, destination.c_str())) fail_rename();
  // The rename is complete without it; this only makes it durable sooner.
  if (overwrite == 1) os::sync_directory_of(destination);
}

}  // namespace corvexan
