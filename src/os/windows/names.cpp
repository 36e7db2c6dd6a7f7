#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "os/os.hpp"
#include "os/windows/shared.hpp"
#include "os/windows/text.hpp"

namespace corvexan::os {
namespace {

using windows::kShareAll;
using windows::widen;

// Windows locks are mandatory over the bytes they cover, so the run's mark is
// one byte far past any file's end: it stops other runs, never reads or writes.
OVERLAPPED marker() {
  OVERLAPPED ov{};
  ov.Offset = 0xFFFFFFFEu;
  ov.OffsetHigh = 0x7FFFFFFFu;
  return ov;
}

bool lock_marker(HANDLE h, DWORD flags) {
  OVERLAPPED ov = marker();
  return LockFileEx(h, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov) != 0;
}

bool held_by_another(DWORD error) {
  return error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_IO_PENDING;
}

// Whether the directory has an entry of that name, whatever it is: a symlink
// to nothing counts too, which following it would miss.
bool entry_exists(const std::wstring& name) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(name.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  (void)FindClose(search);
  return true;
}

}  // namespace

// CREATE_NEW's own word decides: an entry can be there that no look shows
// (wine hides a POSIX symlink to nothing from FindFirstFileW and
// GetFileAttributesW, while CREATE_NEW finds it taken).
bool name_exists(const Directory&, const char*) {
  return true;
}

// CREATE_NEW refuses an existing name and never follows a link there.
Created create_exclusive_locked(const Directory& dir, const char* name, File& out) {
  const std::wstring wide = widen(dir.path_of(name).c_str());
  // WRITE_DAC: the result takes the input's access list through this handle.
  File file(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC, kShareAll, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    // A directory of that name gives "access denied" rather than "exists".
    const DWORD error = GetLastError();
    const bool taken =
        error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || entry_exists(wide);
    SetLastError(error);  // the look for an entry leaves its own
    return taken ? Created::name_taken : Created::failed;
  }
  // A file system without locks leaves the file unlocked; the run goes on.
  (void)lock_marker(file.native(), LOCKFILE_EXCLUSIVE_LOCK);
  out = std::move(file);
  return Created::ok;
}

LockResult lock_exclusive(const File& file) {
  if (lock_marker(file.native(), LOCKFILE_EXCLUSIVE_LOCK)) return LockResult::taken;
  return held_by_another(GetLastError()) ? LockResult::busy : LockResult::unsupported;
}

bool locked_elsewhere(const File& file) {
  if (lock_marker(file.native(), 0)) {
    OVERLAPPED ov = marker();
    (void)UnlockFileEx(file.native(), 0, 1, 0, &ov);  // closing the probe drops it too
    return false;
  }
  return held_by_another(GetLastError());
}

// Without MOVEFILE_REPLACE_EXISTING an existing destination is refused, and
// without MOVEFILE_COPY_ALLOWED so is another volume. The look for any entry
// first also refuses a symlink to nothing, which some file systems let a
// move replace.
Renamed rename_noreplace(const Directory& from_dir, const char* from, const Directory& to_dir,
                         const char* to) {
  const std::wstring source = widen(from_dir.path_of(from).c_str());
  const std::wstring destination = widen(to_dir.path_of(to).c_str());
  if (source.empty() || destination.empty()) return Renamed::refused;
  if (entry_exists(destination)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return Renamed::refused;
  }
  return MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH) != 0
             ? Renamed::done
             : Renamed::refused;
}

// A name stays taken while any handle is open on its file, so the run's own
// handle goes first, with its lock.
bool delete_open_file(const Directory& dir, const char* name, File& file) {
  file.reset();
  const std::wstring wide = widen(dir.path_of(name).c_str());
  return !wide.empty() && DeleteFileW(wide.c_str()) != 0;
}

// ReplaceFileW replaces the destination's contents under its name but is no
// atomic swap of two names: overwrite mode takes the order wipe, delete,
// rename here.
Renamed exchange(const Directory&, const char*, const Directory&, const char*) {
  return Renamed::unsupported;
}

// A duplicate shares the file's position, so it is set to the start.
std::FILE* open_stream(const File& file, const char* mode) {
  HANDLE copy = nullptr;
  const HANDLE self = GetCurrentProcess();
  if (DuplicateHandle(self, file.native(), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    return nullptr;
  }
  LARGE_INTEGER start{};
  const int fd = SetFilePointerEx(copy, start, nullptr, FILE_BEGIN) != 0
                     ? _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY)
                     : -1;
  if (fd < 0) {
    (void)CloseHandle(copy);
    return nullptr;
  }
  std::FILE* fp = _fdopen(fd, mode);
  if (fp == nullptr) (void)_close(fd);  // closes the handle too
  return fp;
}

}  // namespace corvexan::os
