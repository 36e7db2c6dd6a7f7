#include "driver/placement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "container/fatal.hpp"
#include "driver/interrupts.hpp"
#include "driver/zero_wipe.hpp"

namespace corvexan {

int overwrite = 0;

std::optional<std::string> derived_name(std::string_view file, int in_or_out) {
  const std::size_t slash = file.rfind('/');
  const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t start = file.find_first_not_of('.', base);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = std::min(file.find('.', start), file.size());
  std::string name(file.substr(0, base));
  name += file.substr(start, end - start);
  name += in_or_out == 1 ? ".enc" : ".dec";
  return name;
}

bool rename_noreplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  // File systems without RENAME_NOREPLACE: link() refuses an existing name too.
  if (link(from, to) != 0) return false;
  (void)unlink(from);
  return true;
}

// The directory an entry lives in, for syncing the entry itself.
static std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename is complete without it; this only makes it durable sooner.
static void sync_directory(const std::string& path) {
  const UniqueFd fd(open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)fsync(fd.get());
}

// The input's owner and group where this process may set them: root may, a
// user may give a group of theirs. Returns whether both are the input's now;
// where they could not be given, the result stays the runner's, which is no
// error.
static bool give_input_owner(int fd, const InputFile& input) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  if (st.st_uid == input.owner && st.st_gid == input.group) return true;
  if (fchown(fd, input.owner, input.group) == 0) return true;
  const bool group_given = fchown(fd, static_cast<uid_t>(-1), input.group) == 0;
  return group_given && st.st_uid == input.owner;
}

// Owner first: a change of owner may clear mode bits. Before the input is
// wiped, the result's data must be on disk.
static void settle_result(const RunFiles& files, bool durable) {
  const int fd = files.temp.fd.get();
  (void)give_input_owner(fd, files.input);
  if (fchmod(fd, files.input.mode) != 0 || (durable && fsync(fd) != 0)) fatal_write_error();
}

[[noreturn]] static void fail_rename() {
  std::printf("\nERROR renaming temporary file <%s>!!\n", kTempFileName);
  std::printf("Data is safely processed and stored in that file.\n");
  throw FatalExit{};
}

// The name still refers to the file the pass read, and that file is as
// `expected` (as opened, or as the wipe left it).
static void require_unchanged_input(const char* file, const InputFile& input,
                                    const std::optional<FileVersion>& expected) {
  const auto now = current_version(input.fd.get());
  if (name_refers_to(file, input.name) && expected && now && *now == *expected) return;
  std::printf(
      "\n%s changed or was replaced during the run: it was left as it was, and the result is in "
      "tempfile.$$$\n",
      file);
  throw FatalExit{};
}

static void require_own_temp_file(const char* file, const TempFile& temp) {
  if (name_refers_to(kTempFileName, temp.identity)) return;
  std::printf("\ntempfile.$$$ was moved or replaced during the run: %s was left as it was\n", file);
  throw FatalExit{};
}

// Wipe, then delete: the result never takes the name while the input exists.
static void wipe_and_delete_input(const char* file, const RunFiles& files) {
  require_unchanged_input(file, files.input, files.input.version);
  require_own_temp_file(file, files.temp);
  if (!wipe_with_zero_characters(files.input.fd.get())) {
    std::printf("\nError overwriting old file, security compromised.\n");
  }
  const auto wiped = current_version(files.input.fd.get());
  require_unchanged_input(file, files.input, wiped);
  if (unlink(file) != 0) {
    std::printf("\nERROR removing old file <%s>\n", file);
    std::printf("encoded data remains in temporary file <%s>\n", kTempFileName);
    throw FatalExit{};
  }
}

void swap_files_and_clean_up(const char* file, int in_or_out, const RunFiles& files) {
  const InterruptHold hold;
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

  if (!rename_noreplace(kTempFileName, destination.c_str())) fail_rename();
  if (overwrite == 1) sync_directory(destination);
}

}  // namespace corvexan
