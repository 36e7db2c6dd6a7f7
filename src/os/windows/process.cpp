#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <bit>
#include <cstddef>
#include <cstdio>

#include "base/wipe.hpp"
#include "os/os.hpp"

namespace corvexan::os {
namespace {

// A descriptor the process started without is opened on NUL, so no file the
// run opens can take its number and receive its messages.
bool standard_descriptors_open() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) != -1) continue;
    const int opened = _open("NUL", _O_RDWR | _O_BINARY);
    if (opened < 0) return false;
    if (opened == fd) continue;
    const bool moved = _dup2(opened, fd) == 0;
    (void)_close(opened);
    if (!moved) return false;
  }
  return true;
}

}  // namespace

// No SIGPIPE and no core files here: a write to a closed pipe fails, as on
// POSIX with SIGPIPE ignored, and a crash shows no dialog that would keep the
// process, and its memory, waiting. Standard output and error are binary, so
// that every message is the same bytes as on POSIX.
bool guard_process(bool) {
  if (!standard_descriptors_open()) return false;
  (void)SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  return _setmode(_fileno(stdout), _O_BINARY) != -1 && _setmode(_fileno(stderr), _O_BINARY) != -1;
}

bool turn_core_dumps_off() {
  return true;
}

std::uint32_t process_id() {
  return GetCurrentProcessId();
}

// A process that ended stays known while a handle holds it: its exit code
// tells. One the run may not open is another user's, and runs.
bool process_runs(std::uint32_t pid) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool runs = GetExitCodeProcess(process, &code) == 0 || code == STILL_ACTIVE;
  (void)CloseHandle(process);
  return runs;
}

// Windows names no holder of the named objects that stand for tree locks.
LockHolder lock_holder(std::uint64_t, std::uint64_t) {
  return {};
}

// FileStatus gives no owners here.
std::uint32_t effective_user() {
  return 0;
}

// NUL counts as a character device, so _isatty would call it a terminal.
bool stdout_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

unsigned core_count() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active > 0 ? active : 1;
}

// What the code before main may have left below the run's first frame.
constexpr std::size_t kStackScrubBytes = 32 << 10;

void scrub_unused_stack() {
  wipe_stack_below<kStackScrubBytes>();
}

}  // namespace corvexan::os
