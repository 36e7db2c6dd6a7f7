#include "driver/temp_file.hpp"

#include <cstdio>

#include "driver/interrupts.hpp"
#include "driver/messages.hpp"
#include "driver/placement.hpp"
#include "driver/process_state.hpp"
#include "driver/reasons.hpp"
#include "placement/pause_point.hpp"
#include "placement/rescue.hpp"

namespace corvexan {
namespace {

// A regular file that another run holds locked, never opened if it is
// anything else (a FIFO or device could block or react to an open).
bool live_run_holds_name(const os::Directory& current, os::FileIdentity input) {
  os::FileStatus named;
  if (!os::status_of_name(current, kTempFileName, named) || named.kind != os::FileKind::regular ||
      named.identity == input) {
    return false;
  }
  const os::File fd = os::open_for_probe(current, kTempFileName);
  if (!fd) return false;
  os::FileStatus st;
  if (!os::status_of(fd, st) || st.identity != named.identity) return false;
  return os::locked_elsewhere(fd);
}

void report_name_taken(const os::Directory& current, os::FileIdentity input) {
  std::printf("%s", messages::kOpenTempFailed);
  if (live_run_holds_name(current, input)) {
    std::printf("%s", messages::kTempHeldByRun);
  } else {
    std::printf("%s", messages::kTempLeftBehind);
  }
}

void report_creation_failed(const os::Failure& why) {
  std::printf("%s", messages::kOpenTempFailed);
  print_creation_reason(why);
}

// tempfile.$$$ as no other run can find it unlocked under its name: made
// unnamed and locked where the OS can; else made and locked as a free
// tempfile.NNN and renamed to tempfile.$$$ by a rename that refuses an
// existing name, as the exclusive creation does (in plain POSIX a new link,
// then the first name removed). A run killed in between leaves that empty
// tempfile.NNN. Where there is no free number or no such rename, it is
// created by its name, as ever.
os::Created create_locked_then_named(const os::Directory& current, os::File& fd) {
  os::Created created = os::Created::failed;
  if (os::create_locked_before_named(current, kTempFileName, fd, created)) return created;
  NumberedName aside{};
  os::File made;
  if (create_numbered(current, aside, made) != os::Created::ok) {
    return os::create_exclusive_locked(current, kTempFileName, fd);
  }
  const os::Renamed renamed = os::rename_noreplace(current, aside.data(), current, kTempFileName);
  if (renamed == os::Renamed::done) {
    fd = std::move(made);
    return os::Created::ok;
  }
  if (renamed == os::Renamed::done_source_kept) {
    // The new file would show the result under tempfile.NNN too.
    (void)os::delete_open_file(current, kTempFileName, made);
    return os::Created::failed;
  }
  const bool taken =
      renamed == os::Renamed::refused && os::last_failure().kind == os::Failure::Kind::name_exists;
  (void)os::delete_open_file(current, aside.data(), made);
  if (taken) return os::Created::name_taken;
  return os::create_exclusive_locked(current, kTempFileName, fd);
}

// A name found taken whose entry is gone when the run looks (another run
// removed its own file an instant earlier) is tried once more. Empty once
// the name was reported taken.
std::optional<os::Created> create_unless_taken(const os::Directory& current, os::File& fd,
                                               os::FileIdentity input) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const os::Created created = create_locked_then_named(current, fd);
    if (created != os::Created::name_taken) return created;
    if (os::name_exists(current, kTempFileName)) {
      report_name_taken(current, input);
      return std::nullopt;
    }
  }
  std::printf("%s%s", messages::kOpenTempFailed, messages::kTempKeepsVanishing);
  return std::nullopt;
}

}  // namespace

std::optional<TempFile> create_temp_file(const os::Directory& current, const InputFile& input) {
  const os::BlockedInterrupts blocked(g_interrupts);
  os::File fd;
  const auto created = create_unless_taken(current, fd, input.file);
  if (!created) return std::nullopt;
  if (*created == os::Created::ok) corvexan_pause_point("after-temporary");
  if (*created == os::Created::failed) {
    report_creation_failed(os::last_failure());
    return std::nullopt;
  }
  os::FileStatus st;
  if (!os::status_of(fd, st)) {
    report_creation_failed(os::last_failure());
    (void)os::delete_open_file(current, kTempFileName, fd);
    return std::nullopt;
  }
  // A file system that keeps no permission bits (FAT over FUSE shows every
  // file as the mount says) would show the result to more than the input does.
  if ((st.mode & 077 & ~input.mode) != 0) {
    std::printf("%s%s", messages::kOpenTempFailed, messages::kTempReasonNotPrivate);
    (void)os::delete_open_file(current, kTempFileName, fd);
    return std::nullopt;
  }
  guard_temp_file(kTempFileName, st.identity);
  return TempFile{std::move(fd), st.identity, {}};
}

}  // namespace corvexan
